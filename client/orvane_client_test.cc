// SPDX-License-Identifier: Apache-2.0
#include "client/orvane_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <future>

#include "client/client_test_support.h"

namespace orvane::client {
namespace {

using namespace orvane::ipc::test;
using namespace orvane::client::test;
using ::testing::HasSubstr;
namespace wire = orvane::ipc::wire;

constexpr std::string_view kName = "com.orvane.ClientTest.helper";

class OrvaneClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<ipc::Listener> startHelper(std::shared_ptr<codesign::PeerVerifier> verifier,
                                             ipc::ListenerLimits limits = {}) {
    auto listener = std::make_unique<ipc::Listener>(std::string(kName), std::move(verifier),
                                                    directory.path(), limits);
    listener->setDelegate(std::make_shared<ExportingDelegate>(service));
    EXPECT_TRUE(listener->resume());
    return listener;
  }
  ClientOptions options(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    ClientOptions o;
    o.serviceName = std::string(kName);
    o.runtimeDirectory = directory.path();
    o.timeout = timeout;
    return o;
  }
  std::string path() const { return directory.path() + "/" + std::string(kName); }

  TemporaryDirectory directory;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
};

// Refuses every peer; the client must see "not admitted".
class RefusingVerifier final : public codesign::PeerVerifier {
  bool considers(const codesign::PeerCredentials&) const override { return true; }
  Result<std::unique_ptr<codesign::AdmittedPeer>> admit(int,
                                                        const codesign::Requirement&) override {
    return Failure{"no"};
  }
};

ClientError::Kind kindOf(const ClientOutcome& outcome) {
  EXPECT_NE(outcome.failure(), nullptr);
  return outcome.failure() ? outcome.failure()->kind : ClientError::Kind::protocolError;
}

std::string describedFailure(const ClientOutcome& outcome) {
  return outcome.failure() ? describe(*outcome.failure()) : "(not a client failure)";
}

TEST_F(OrvaneClientTest, CarriesDataAndErrorTextsBackOverOneConnection) {
  auto helper = startHelper(std::make_shared<ScriptedVerifier>());
  service->answerDiscover(ReplyData{"[{\"id\":\"en0\"}]"});
  OrvaneClient client(options());

  auto listed = client.discover();
  ASSERT_NE(listed.data(), nullptr);
  EXPECT_EQ(listed.data()->bytes, "[{\"id\":\"en0\"}]");

  auto refused = client.setAddress("01:00:00:00:00:00", "en0");
  ASSERT_NE(refused.refusal(), nullptr);
  EXPECT_EQ(refused.refusal()->text, "Invalid unicast MAC address");
  EXPECT_THAT(service->received(), ::testing::ElementsAre("01:00:00:00:00:00|en0"));
}

TEST_F(OrvaneClientTest, NoHelperWhenNothingListens) {
  OrvaneClient absent(options());
  EXPECT_EQ(kindOf(absent.discover()), ClientError::Kind::noHelper);

  // A socket file left behind by a helper that is gone.
  {
    auto stopped = ScriptedHelper(path(), [](int) {});
  }
  EXPECT_EQ(kindOf(absent.discover()), ClientError::Kind::noHelper);
}

// Only an explicit refusal reads as "not admitted"; a busy helper and one
// that hangs up before its greeting are told apart from it.
TEST_F(OrvaneClientTest, NotAdmittedOnlyWhenRefused) {
  {
    auto helper = startHelper(std::make_shared<RefusingVerifier>());
    OrvaneClient client(options());
    auto outcome = client.discover();
    EXPECT_EQ(kindOf(outcome), ClientError::Kind::notAdmitted);
    EXPECT_THAT(describedFailure(outcome), HasSubstr("not admitted"));
  }
  {
    // No connection may start, and no turn comes before the deadline.
    ipc::ListenerLimits limits;
    limits.maxConnections = 0;
    limits.admissionDeadline = std::chrono::milliseconds(50);
    auto helper = startHelper(std::make_shared<ScriptedVerifier>(), limits);
    OrvaneClient client(options());
    auto outcome = client.discover();
    EXPECT_EQ(kindOf(outcome), ClientError::Kind::busy);
    EXPECT_THAT(describedFailure(outcome), HasSubstr("busy"));
    EXPECT_THAT(describedFailure(outcome), ::testing::Not(HasSubstr("admitted")));
  }
  {
    auto helper = ScriptedHelper(path(), [](int) {});
    OrvaneClient client(options());
    EXPECT_EQ(kindOf(client.discover()), ClientError::Kind::helperWentAway);
  }
}

// A connection the helper closed while the client asked nothing is replaced
// before the next request, so an idle close costs the caller nothing. The
// helper here closes its first connection itself once it has answered, and
// the second request is sent only after that close.
TEST_F(OrvaneClientTest, ReconnectsWhenTheHelperClosedAnIdleConnection) {
  auto answerOne = [](int fd) {
    EXPECT_TRUE(ipc::sendAll(fd, wire::encode(wire::Hello{})));
    Result<std::string, ipc::IoFailure> body = ipc::readFrameBody(
        fd, wire::kMaxRequestBody, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (!body) return;
    Result<wire::Message> decoded = wire::decodeBody(body.value());
    if (!decoded) return;
    auto* request = std::get_if<wire::Request>(&decoded.value());
    if (request == nullptr) return;
    EXPECT_TRUE(ipc::sendAll(fd, wire::encode(wire::ReplyFrame{request->id, ReplyData{"[]"}})));
  };
  std::promise<void> firstClosed;
  std::future<void> closed = firstClosed.get_future();
  ScriptedHelper helper(path(), {[&](int fd) {
                                   answerOne(fd);
                                   ::shutdown(fd, SHUT_RDWR);
                                   firstClosed.set_value();
                                 },
                                 answerOne});
  OrvaneClient client(options());
  ASSERT_NE(client.discover().data(), nullptr);
  closed.wait();
  EXPECT_NE(client.discover().data(), nullptr);
}

// Helper behaviour the real endpoint does not produce, scripted by hand.
TEST_F(OrvaneClientTest, DistinguishesHowAnAdmittedExchangeFails) {
  auto hello = wire::encode(wire::Hello{});
  auto readRequest = [](int fd) {
    return ipc::readFrameBody(fd, wire::kMaxRequestBody,
                              std::chrono::steady_clock::now() + std::chrono::seconds(20));
  };
  struct Case {
    const char* name;
    std::function<void(int)> exchange;
    ClientError::Kind expected;
  } cases[] = {
      {"hangs up after reading the request",
       [&](int fd) {
         EXPECT_TRUE(ipc::sendAll(fd, hello));
         EXPECT_TRUE(readRequest(fd));
       },
       ClientError::Kind::helperWentAway},
      // Waits until the client gives up: no request comes.
      {"never greets", [&](int fd) { EXPECT_FALSE(readRequest(fd)); }, ClientError::Kind::timedOut},
      {"never answers",
       [&](int fd) {
         EXPECT_TRUE(ipc::sendAll(fd, hello));
         EXPECT_TRUE(readRequest(fd));
         ::poll(nullptr, 0, 1000);
       },
       ClientError::Kind::timedOut},
      {"answers another request id",
       [&](int fd) {
         EXPECT_TRUE(ipc::sendAll(fd, hello));
         EXPECT_TRUE(readRequest(fd));
         EXPECT_TRUE(ipc::sendAll(fd, wire::encode(wire::ReplyFrame{999, ReplyData{"[]"}})));
       },
       ClientError::Kind::protocolError},
      {"greets with garbage",
       [&](int fd) { EXPECT_TRUE(ipc::sendAll(fd, std::string("\0\0\0\x01\x07", 5))); },
       ClientError::Kind::protocolError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHelper helper(path(), c.exchange);
    OrvaneClient client(options(std::chrono::milliseconds(300)));
    EXPECT_EQ(kindOf(client.discover()), c.expected);
    ::unlink(path().c_str());
  }
}

TEST_F(OrvaneClientTest, HelperCheckRunsBeforeAnythingIsSent) {
  std::string received = "untouched";
  {
    ScriptedHelper helper(path(), [&](int fd) {
      // The client may already have hung up on its failed check; what it
      // sent, if anything, is what the test looks at.
      (void)ipc::sendAll(fd, wire::encode(wire::Hello{}));
      Result<std::string, ipc::IoFailure> body = ipc::readFrameBody(
          fd, wire::kMaxRequestBody, std::chrono::steady_clock::now() + std::chrono::seconds(20));
      received = body ? "a frame" : "nothing";
    });
    auto o = options();
    o.checkHelper = [](int) { return Status(Failure{"not signed"}); };
    OrvaneClient client(o);
    auto outcome = client.discover();
    EXPECT_EQ(kindOf(outcome), ClientError::Kind::untrustedHelper);
  }
  EXPECT_EQ(received, "nothing");
}

TEST_F(OrvaneClientTest, RefusesToSendTextsTheHelperWouldReject) {
  auto helper = startHelper(std::make_shared<ScriptedVerifier>());
  OrvaneClient client(options());
  EXPECT_EQ(kindOf(client.setAddress("02:00:00:00:00:01", "en\xff")),
            ClientError::Kind::invalidArgument);
  EXPECT_EQ(kindOf(client.setAddress(std::string(5000, 'a'), "en0")),
            ClientError::Kind::invalidArgument);
  EXPECT_TRUE(service->received().empty());
}

}  // namespace
}  // namespace orvane::client
