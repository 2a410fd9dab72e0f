// SPDX-License-Identifier: Apache-2.0
// The built OrvaneHelper executable: its start as a non-root user, and the
// property lists built into and generated beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "base/process_test_support.h"
#include "platform/ipc/ipc_test_support.h"

namespace orvane {
namespace {

using orvane::ipc::test::TemporaryDirectory;
using orvane::test::runProcess;

const std::string kHelperIdentifier = std::string(ORVANE_TEST_APPLICATION_IDENTIFIER) + ".helper";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The <key>/<string> pairs of a flat XML property list.
std::map<std::string, std::string> stringEntries(const std::string& plist) {
  std::map<std::string, std::string> entries;
  std::regex pair(R"(<key>([^<]*)</key>\s*<string>([^<]*)</string>)");
  for (std::sregex_iterator it(plist.begin(), plist.end(), pair), end; it != end; ++it) {
    entries[(*it)[1]] = (*it)[2];
  }
  return entries;
}

TEST(HelperProcess, RefusesToRunWithoutRootBeforeTouchingAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the helper as another user";

  // A copy that the unprivileged user can reach and execute.
  TemporaryDirectory directory;
  ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
  const std::string helper = directory.path() + "/OrvaneHelper";
  std::filesystem::copy_file(ORVANE_HELPER_EXECUTABLE, helper);
  ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);

  const std::string socketPath = std::string(ORVANE_TEST_RUNTIME_DIR) + "/" + kHelperIdentifier;
  struct stat before {};
  const bool existedBefore = ::lstat(socketPath.c_str(), &before) == 0;

  auto result = runProcess(
      {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", helper});
  EXPECT_EQ(result.exitStatus, 1);
  // Linux names the service manager that starts it there.
  EXPECT_EQ(result.err,
            "Orvane privileged helper must run as root through systemd (its socket unit starts "
            "it on demand).\n");
  EXPECT_EQ(result.out, "");

  struct stat after {};
  const bool existsAfter = ::lstat(socketPath.c_str(), &after) == 0;
  EXPECT_EQ(existsAfter, existedBefore);
  if (existedBefore && existsAfter) {
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// Answered before the root check and before anything is touched: a person
// who runs the helper by hand may ask what it is.
TEST(HelperProcess, AnswersHelpAndVersionAndRefusesOtherArguments) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "OrvaneHelper " ORVANE_TEST_VERSION "\n", ""},
      {{"--help"}, 0, "", ""},
      {{"--serve"}, 2, "", "OrvaneHelper takes no arguments (OrvaneHelper --help tells more)\n"},
      {{"--help", "--version"},
       2,
       "",
       "OrvaneHelper takes no arguments (OrvaneHelper --help tells more)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    std::vector<std::string> argv{ORVANE_HELPER_EXECUTABLE};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = runProcess(argv);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.arguments.front() == "--help" && c.status == 0) {
      EXPECT_NE(result.out.find("Usage: OrvaneHelper"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.out, c.out);
    }
  }
}

TEST(HelperProcess, CarriesItsInformationPropertyListInItsImage) {
  TemporaryDirectory directory;
  const std::string extracted = directory.path() + "/Info.plist";
  auto result = runProcess({"/usr/bin/objcopy", "-O", "binary", "--only-section=.orvane_info_plist",
                            ORVANE_HELPER_EXECUTABLE, extracted});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::string plist = readFile(extracted);

  EXPECT_EQ(plist.rfind("<?xml", 0), 0u);
  auto entries = stringEntries(plist);
  const std::map<std::string, std::string> expected{
      {"CFBundleIdentifier", kHelperIdentifier},
      {"CFBundleExecutable", "OrvaneHelper"},
      {"CFBundleName", "OrvaneHelper"},
      {"CFBundleShortVersionString", "1.0.12"},
      {"CFBundleVersion", "12"},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleDevelopmentRegion", "en"},
      {"LSMinimumSystemVersion", "13.0"},
  };
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(
      std::regex_search(plist, std::regex(R"(<key>CFBundleSupportedPlatforms</key>\s*<array>\s*)"
                                          R"(<string>MacOSX</string>\s*</array>)")));

  // Loaded with the program, not a note beside it.
  auto sections = runProcess({"/usr/bin/readelf", "-S", "-W", ORVANE_HELPER_EXECUTABLE});
  std::smatch flags;
  ASSERT_TRUE(std::regex_search(
      sections.out, flags,
      std::regex(R"(\.orvane_info_plist\s+PROGBITS\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S+))")));
  EXPECT_NE(flags[1].str().find('A'), std::string::npos) << flags[0];
}

TEST(HelperPackaging, LaunchdPropertyListRunsTheHelperAsRootForItsService) {
  const std::string plist = readFile(ORVANE_LAUNCHD_PLIST);
  auto entries = stringEntries(plist);
  EXPECT_EQ(entries["Label"], kHelperIdentifier);
  EXPECT_EQ(entries["UserName"], "root");
  EXPECT_TRUE(std::regex_search(
      plist, std::regex("<key>MachServices</key>\\s*<dict>\\s*<key>" +
                        std::regex_replace(kHelperIdentifier, std::regex(R"(\.)"), R"(\.)") +
                        "</key>\\s*<true/>\\s*</dict>")));
  EXPECT_TRUE(std::regex_search(
      plist, std::regex(R"(<key>ProgramArguments</key>\s*<array>\s*<string>/[^<]+</string>)")));

  const std::string unit = readFile(ORVANE_SYSTEMD_UNIT);
  EXPECT_NE(unit.find("\nUser=root\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(unit, std::regex("\nExecStart=/\\S+/OrvaneHelper\n")));
}

}  // namespace
}  // namespace orvane
