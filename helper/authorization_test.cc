// SPDX-License-Identifier: Apache-2.0
#include "helper/authorization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/unique_fd.h"
#include "helper/service.h"
#include "helper/service_test_support.h"
#include "operations/operations_test_support.h"
#include "protocol/protocol_test_support.h"

namespace orvane {
namespace {

using test::ScriptedAuthority;

constexpr Requester kAlice{1000, 4242, 777};
constexpr Requester kRoot{0, 4243, 778};

Result<AuthorityAnswer, AuthorityFailure> failing(AuthorityFailure::Kind kind) {
  return AuthorityFailure{kind, "scripted"};
}

TEST(AuthorizationTest, RootIsAllowedWithoutAskingAndEveryOtherAnswerButYesRefuses) {
  struct Case {
    const char* label;
    Requester requester;
    Result<AuthorityAnswer, AuthorityFailure> answer;
    std::optional<AuthorizationRefusal> refusal;  // none: allowed
    std::size_t questions;
  };
  const std::vector<Case> cases{
      {"root, even with no authority", kRoot, failing(AuthorityFailure::Kind::unavailable),
       std::nullopt, 0},
      {"authorized", kAlice, AuthorityAnswer::authorized, std::nullopt, 1},
      {"not authorized", kAlice, AuthorityAnswer::notAuthorized,
       AuthorizationRefusal::notAuthorized, 1},
      {"authentication not given", kAlice, AuthorityAnswer::challenge,
       AuthorizationRefusal::authenticationRequired, 1},
      {"no system bus", kAlice, failing(AuthorityFailure::Kind::unavailable),
       AuthorizationRefusal::unavailable, 1},
      {"no answer in time", kAlice, failing(AuthorityFailure::Kind::timedOut),
       AuthorizationRefusal::timedOut, 1},
      {"an error of the authority's own", kAlice, failing(AuthorityFailure::Kind::failed),
       AuthorizationRefusal::notAuthorized, 1},
      // A requester the connection could not name is nobody's, never root's.
      {"unknown requester", Requester{}, AuthorityAnswer::notAuthorized,
       AuthorizationRefusal::notAuthorized, 1},
  };
  for (const Case& c : cases) {
    ScriptedAuthority authority(c.answer);
    StatusOf<AuthorizationDenial> decision =
        authorizeAddressChange(authority, c.requester, "com.example.change-address");
    if (c.refusal) {
      ASSERT_FALSE(decision.ok()) << c.label;
      EXPECT_EQ(decision.error().refusal, *c.refusal) << c.label;
    } else {
      EXPECT_TRUE(decision.ok()) << c.label;
    }
    const auto asked = authority.asked();
    ASSERT_EQ(asked.size(), c.questions) << c.label;
    if (!asked.empty()) {
      EXPECT_EQ(asked[0].actionId, "com.example.change-address") << c.label;
      EXPECT_EQ(asked[0].requester.processId, c.requester.processId) << c.label;
      EXPECT_EQ(asked[0].requester.userId, c.requester.userId) << c.label;
      EXPECT_EQ(asked[0].requester.startTime, c.requester.startTime) << c.label;
    }
  }
}

// The service's side: who is asked about, what a refusal answers and that
// nothing runs for it, and what is recorded.
class ServiceAuthorizationTest : public ::testing::Test {
 protected:
  ServiceAuthorizationTest() {
    script.on(test::listingLine(), {0, test::portBlock("Ethernet", "en1", "00:11:22:33:44:55")});
    script.on(test::readLine("en1"),
              {0, test::configuration("en1", "00:11:22:33:44:55", "", true)});
    script.on(test::changeLine("en1", "02:11:22:33:44:55"), {0, ""});
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
    audit = std::make_shared<AuditLog>(writeEnd.get());
  }

  // Sends one change as `requester` and returns the reply.
  ReplyOutcome change(Service& service, const Requester& requester,
                      const std::string& device = "en1") {
    std::vector<ReplyOutcome> outcomes;
    service.setAddressOnDeviceWithReply(
        "02:11:22:33:44:55", device,
        Reply([&](ReplyOutcome outcome) { outcomes.push_back(std::move(outcome)); }, {},
              requester));
    EXPECT_EQ(outcomes.size(), 1u);
    return outcomes.empty() ? ReplyError{"no reply"} : outcomes.front();
  }

  std::string recorded() {
    writeEnd.reset();
    Result<std::string> text = readToEnd(readEnd.get(), 1 << 16);
    return text ? text.value() : "";
  }

  test::ScriptedRunner script;
  UniqueFd readEnd;
  UniqueFd writeEnd;
  std::shared_ptr<AuditLog> audit;
};

TEST_F(ServiceAuthorizationTest, ARefusedChangeRunsNothingAndAnswersItsOwnText) {
  auto authority = std::make_shared<ScriptedAuthority>(AuthorityAnswer::notAuthorized);
  Service service(script.runner(), authority, audit);
  EXPECT_EQ(change(service, kAlice), ReplyOutcome(ReplyError{std::string(kNotAuthorizedText)}));
  EXPECT_TRUE(script.runs().empty());
  ASSERT_EQ(authority->asked().size(), 1u);
  EXPECT_EQ(authority->asked()[0].actionId, ORVANE_TEST_CHANGE_ADDRESS_ACTION);
  EXPECT_EQ(authority->asked()[0].requester.startTime, kAlice.startTime);
  const std::string lines = recorded();
  EXPECT_EQ(lines.rfind("<4>refused address change port=\"en1\" uid=1000 ", 0), 0u) << lines;
  EXPECT_NE(lines.find(" pid=4242 reason=\"not authorized\"\n"), std::string::npos) << lines;
}

TEST_F(ServiceAuthorizationTest, AnAllowedChangeRunsAndIsRecordedWithTheAddressBefore) {
  auto authority = std::make_shared<ScriptedAuthority>(AuthorityAnswer::authorized);
  Service service(script.runner(), authority, audit);
  EXPECT_TRUE(change(service, kAlice).data() != nullptr);
  EXPECT_TRUE(change(service, kRoot).data() != nullptr);
  EXPECT_EQ(authority->asked().size(), 1u) << "root is never asked about";
  EXPECT_TRUE(change(service, kAlice, "en9").refusal() != nullptr);
  const std::string lines = recorded();
  EXPECT_NE(lines.find("<5>address change uid=1000 "), std::string::npos) << lines;
  EXPECT_NE(lines.find("<5>address change uid=0 user=\"root\" pid=4243 port=\"en1\" "
                       "before=\"00:11:22:33:44:55\" after=\"00:11:22:33:44:55\" "
                       "requested=\"02:11:22:33:44:55\" verified=no\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("<4>refused address change port=\"en9\" uid=1000 "), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("reason=\"Not a recognized Ethernet or Wi-Fi device\"\n"), std::string::npos)
      << lines;
}

TEST_F(ServiceAuthorizationTest, APendingAuthenticationHoldsNeitherRootNorDiscovery) {
  auto authority = std::make_shared<ScriptedAuthority>(AuthorityAnswer::authorized);
  authority->hold();
  Service service(script.runner(), authority, audit);
  auto pending = std::async(std::launch::async, [&] { return change(service, kAlice); });
  authority->waitForQuestions(1);
  // The user's authentication is still open: root's change and anyone's
  // discovery run meanwhile.
  EXPECT_TRUE(change(service, kRoot).data() != nullptr);
  std::vector<ReplyOutcome> listed;
  service.discoverWithReply(Reply([&](ReplyOutcome o) { listed.push_back(std::move(o)); }));
  EXPECT_EQ(listed.size(), 1u);
  authority->release();
  EXPECT_TRUE(pending.get().data() != nullptr);
}

}  // namespace
}  // namespace orvane
