// SPDX-License-Identifier: Apache-2.0
// orvanectl run as a program against an in-process helper endpoint.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/process_test_support.h"
#include "client/client_test_support.h"

namespace orvane::client {
namespace {

using namespace orvane::ipc::test;
using namespace orvane::client::test;
using orvane::test::runProcess;

// The name orvanectl uses by default: the helper's identifier.
class OrvanectlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = std::make_unique<ipc::Listener>(
        ORVANE_TEST_HELPER_IDENTIFIER, std::make_shared<ScriptedVerifier>(), directory.path());
    listener->setDelegate(std::make_shared<ExportingDelegate>(service));
    ASSERT_TRUE(listener->resume());
  }
  orvane::test::ProcessResult run(std::vector<std::string> arguments) {
    std::vector<std::string> argv{ORVANECTL_EXECUTABLE, "--runtime-dir", directory.path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv);
  }

  TemporaryDirectory directory;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  std::unique_ptr<ipc::Listener> listener;
};

constexpr std::string_view kTwoInterfaces =
    R"([{"id":"en0","name":"Wi-Fi","wifi":true,"hardwareMAC":"a4:83:e7:00:00:01",)"
    R"("currentMAC":"a4:83:e7:00:00:01","connected":true,"ipv4":"192.168.1.20",)"
    R"("defaultRoute":true},{"id":"en1","name":"Ethernet","wifi":false,)"
    R"("hardwareMAC":"a4:83:e7:00:00:02","currentMAC":"a4:83:e7:00:00:02",)"
    R"("connected":false,"defaultRoute":false}])";

TEST_F(OrvanectlTest, ListJsonPrintsTheHelpersArrayByteForByte) {
  service->answerDiscover(ReplyData{std::string(kTwoInterfaces)});
  for (auto arguments :
       {std::vector<std::string>{"list", "--json"}, std::vector<std::string>{"--json", "list"}}) {
    auto result = run(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kTwoInterfaces) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(nlohmann::json::parse(result.out, nullptr, false).is_array());
  }
}

// Piped, the table fits 80 columns (TYPE and VENDOR go first).
TEST_F(OrvanectlTest, ListShowsATable) {
  service->answerDiscover(ReplyData{std::string(kTwoInterfaces)});
  auto result = run({"list"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')).substr(0, 6), "DEVICE");
  EXPECT_NE(result.out.find("en1     Ethernet  a4:83:e7:00:00:02"), std::string::npos)
      << result.out;
}

TEST_F(OrvanectlTest, ExitStatusTellsTheOutcomeApart) {
  const std::string verified =
      R"({"interface":"en0","expected":"02:11:22:33:44:55","actual":"02:11:22:33:44:55",)"
      R"("verified":true,"connected":true,"commandMessage":"ifconfig status 0: "})";
  const std::string unverified =
      R"({"interface":"en0","expected":"02:11:22:33:44:55","actual":"",)"
      R"("verified":false,"connected":true,"commandMessage":"ifconfig status 1: no"})";
  struct Case {
    const char* name;
    ReplyOutcome answer;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"verified change, JSON",
       ReplyData{verified},
       {"--json", "set", "en0", "02:11:22:33:44:55"},
       0,
       verified + "\n",
       ""},
      {"unverified change, JSON",
       ReplyData{unverified},
       {"--json", "set", "en0", "02:11:22:33:44:55"},
       5,
       unverified + "\n",
       ""},
      {"error text, JSON",
       ReplyError{"Interface does not exist\n"},
       {"--json", "set", "en0", "02:11:22:33:44:55"},
       1,
       "",
       "Interface does not exist\n"},
      {"error text in words",
       ReplyError{"Not a recognized Ethernet or Wi-Fi device"},
       {"set", "en9", "02:11:22:33:44:55"},
       1,
       "",
       "orvanectl: en9: Not a recognized Ethernet or Wi-Fi device (no Ethernet or Wi-Fi ports "
       "here; " ORVANE_PORTS_CONF " can name links as ports)\n"},
      // A tool's output can reach the terminal through an error text: escape
      // sequences and bidirectional controls are shown escaped, lines kept.
      {"hostile error text in words",
       ReplyError{"\x1b]0;owned\x07line one\n\tline \xe2\x80\xae"
                  "two\r\xc2\x9b"
                  "2J"},
       {"set", "en0", "02:11:22:33:44:55"},
       1,
       "",
       "orvanectl: \\x1b]0;owned\\x07line one\n\tline \\u202etwo\\x0d\\u009b2J\n"},
      {"hostile error text, JSON",
       ReplyError{"\x1b]0;owned\x07\xe2\x80\xae"},
       {"--json", "set", "en0", "02:11:22:33:44:55"},
       1,
       "",
       "\x1b]0;owned\x07\xe2\x80\xae"},
      {"verified change in words",
       ReplyData{verified},
       {"set", "en0", "02:11:22:33:44:55"},
       0,
       "en0: the address is now 02:11:22:33:44:55 (verified).\nLink: up; no IPv4 address.\n"
       "Change command: ifconfig status 0\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->answerSet(c.answer);
    auto result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(OrvanectlTest, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{}, 2},
      {{"reboot"}, 2},
      {{"set", "en0"}, 2},
      {{"set", "en0", "02:11:22:33:44:55", "--keep-vendor"}, 2},
      {{"set", "en0", "random", "--label", "home"}, 2},
      {{"list", "extra"}, 2},
      {{"--timeout", "0", "list"}, 2},
      {{"--help"}, 0},
      {{"list", "--help"}, 0},
      {{"set", "--help"}, 0},
  };
  for (const Case& c : cases) {
    auto result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << ::testing::PrintToString(c.arguments);
  }
  EXPECT_TRUE(service->received().empty());
  auto help = run({"--help"});
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(help.out.find("runtime-dir"), std::string::npos) << "the test option stays hidden";
}

TEST_F(OrvanectlTest, NoHelperIsExitStatusThree) {
  TemporaryDirectory empty;
  auto result = runProcess({ORVANECTL_EXECUTABLE, "--runtime-dir", empty.path(), "list"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("no helper is running"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace orvane::client
