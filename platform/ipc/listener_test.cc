#include "platform/ipc/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <thread>

#include "platform/ipc/ipc_test_support.h"

namespace orvane::ipc {
namespace {

using ::testing::ElementsAre;
using namespace orvane::ipc::testing;

constexpr std::string_view kServiceName = "com.orvane.Test.helper";

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory.path().empty());
    path = directory.path() + "/" + std::string(kServiceName);
  }

  std::unique_ptr<Listener> start(std::size_t maxConnections = kDefaultMaxConnections) {
    auto listener = std::make_unique<Listener>(std::string(kServiceName), verifier,
                                               directory.path(), maxConnections);
    listener->setDelegate(std::make_shared<ExportingDelegate>(service));
    auto error = listener->resume();
    EXPECT_FALSE(error) << error->description;
    return listener;
  }

  TemporaryDirectory directory;
  std::string path;
  std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
};

TEST_F(ListenerTest, ServesBothSelectorsWithTheirArgumentsAsSent) {
  auto listener = start();
  RawClient client(path);
  ASSERT_TRUE(client.handshake());
  EXPECT_THAT(verifier->requirements(), ElementsAre(kTestRequirement));

  client.send(7, kDiscoverSelector, {});
  auto first = client.reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 7u);
  EXPECT_EQ(std::get<ReplyData>(first->outcome).bytes, "[]");

  client.send(8, kSetAddressSelector, {" 02:AA:00:00:00:01", "en0"});
  auto second = client.reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 8u);
  EXPECT_EQ(std::get<ReplyData>(second->outcome).bytes, "{\"interface\":\"en0\"}");

  client.send(9, kSetAddressSelector, {"02:00:00:00:00:01", "bad"});
  auto third = client.reply();
  ASSERT_TRUE(third);
  EXPECT_EQ(std::get<ReplyError>(third->outcome).text, "Not a recognized Ethernet or Wi-Fi device");

  EXPECT_THAT(service->calls(),
              ElementsAre("discover", "set  02:AA:00:00:00:01 en0", "set 02:00:00:00:00:01 bad"));
}

// Each case is sent after a good handshake and must end the connection
// without a reply and without reaching the exported object.
TEST_F(ListenerTest, MalformedFramesCloseTheConnectionAndRunNothing) {
  auto listener = start();

  auto request = [](const wire::Nonce& nonce, std::string selector,
                    std::vector<std::string> arguments) {
    return wire::encode(wire::Request{nonce, 1, std::move(selector), std::move(arguments)});
  };
  auto withLength = [](std::uint32_t length, std::string_view body) {
    std::string frame{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                      static_cast<char>(length >> 8), static_cast<char>(length)};
    return frame + std::string(body);
  };
  auto otherNonce = [](wire::Nonce nonce) {
    nonce[0] ^= 0x01;
    return nonce;
  };

  struct Case {
    const char* name;
    std::function<std::string(const wire::Nonce&)> frame;
    bool thenCloseWriting = false;
  } cases[] = {
      {"body shorter than a header", [&](auto&) { return withLength(1, "\x01"); }},
      {"length over the request limit",
       [&](auto&) { return withLength(wire::kMaxRequestBody + 1, ""); }},
      {"body cut short by the peer",
       [&](auto& n) { return request(n, "discoverWithReply:", {}).substr(0, 20); }, true},
      {"unknown selector", [&](auto& n) { return request(n, "rebootWithReply:", {}); }},
      {"selector without the reply part",
       [&](auto& n) {
         return request(n, "setAddress:onDevice:", {"a", "b"});
       }},
      {"too few arguments",
       [&](auto& n) { return request(n, "setAddress:onDevice:withReply:", {"a"}); }},
      {"too many arguments", [&](auto& n) { return request(n, "discoverWithReply:", {"a"}); }},
      {"argument that is not UTF-8",
       [&](auto& n) {
         return request(n, "setAddress:onDevice:withReply:", {"02:00:00:00:00:01", "en\xff"});
       }},
      {"argument over the size limit",
       [&](auto& n) {
         return request(n, "setAddress:onDevice:withReply:",
                        {std::string(wire::kMaxArgumentSize + 1, 'a'), "en0"});
       }},
      {"wrong nonce", [&](auto& n) { return request(otherNonce(n), "discoverWithReply:", {}); }},
      {"unsupported version",
       [&](auto& n) {
         std::string frame = request(n, "discoverWithReply:", {});
         frame[wire::kLengthPrefixSize] = 2;
         return frame;
       }},
      {"a frame only the helper sends", [&](auto& n) { return wire::encode(wire::Hello{n}); }},
      {"trailing bytes",
       [&](auto& n) {
         std::string body =
             request(n, "discoverWithReply:", {}).substr(wire::kLengthPrefixSize) + "x";
         return withLength(static_cast<std::uint32_t>(body.size()), body);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(path);
    ASSERT_TRUE(client.handshake());
    client.sendRaw(c.frame(client.nonce));
    if (c.thenCloseWriting) ::shutdown(client.fd(), SHUT_WR);
    EXPECT_TRUE(client.closedByPeer());
  }
  EXPECT_THAT(service->calls(), ::testing::IsEmpty());

  // The listener itself is unharmed.
  RawClient after(path);
  ASSERT_TRUE(after.handshake());
  after.send(1, kDiscoverSelector, {});
  EXPECT_TRUE(after.reply());
}

TEST_F(ListenerTest, RefusedPeerGetsRefusalAndNothingItQueuedIsRead) {
  verifier->admitPeers = false;
  auto listener = start();
  RawClient client(path);
  // Queued before the helper could check anything; must never be served.
  client.sendRaw(wire::encode(wire::Request{{}, 1, std::string(kDiscoverSelector), {}}));
  auto message = client.next();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<wire::Refused>(*message));
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_THAT(service->calls(), ::testing::IsEmpty());
}

TEST_F(ListenerTest, RequestQueuedBeforeAdmissionCannotAnswerTheNonce) {
  auto listener = start();
  RawClient client(path);
  client.sendRaw(wire::encode(wire::Request{{}, 1, std::string(kDiscoverSelector), {}}));
  ASSERT_TRUE(client.handshake());
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_THAT(service->calls(), ::testing::IsEmpty());
}

TEST_F(ListenerTest, FailedRecheckClosesBeforeTheRequestIsServed) {
  auto listener = start();
  RawClient client(path);
  ASSERT_TRUE(client.handshake());
  verifier->passRechecks = false;
  client.send(1, kDiscoverSelector, {});
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_THAT(service->calls(), ::testing::IsEmpty());
}

TEST_F(ListenerTest, ConnectionLeftUnconfiguredIsRefused) {
  class LazyDelegate final : public ListenerDelegate {
    bool listenerShouldAcceptNewConnection(Listener&, Connection& connection) override {
      connection.resume();
      return true;
    }
  };
  Listener listener(std::string(kServiceName), verifier, directory.path());
  listener.setDelegate(std::make_shared<LazyDelegate>());
  ASSERT_FALSE(listener.resume());
  RawClient client(path);
  auto message = client.next();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<wire::Refused>(*message));
  EXPECT_EQ(verifier->admissions, 0);
}

TEST_F(ListenerTest, TwoClientsAtOnceReachTheSameObjectEachWithItsOwnReply) {
  auto listener = start();
  service->discoverGate.close();

  RawClient first(path);
  RawClient second(path);
  ASSERT_TRUE(first.handshake());
  ASSERT_TRUE(second.handshake());

  first.send(1, kDiscoverSelector, {});
  service->waitForCalls(1);
  // The first request is still running; the second connection is served on
  // its own thread regardless.
  second.send(1, kSetAddressSelector, {"02:00:00:00:00:02", "en2"});
  auto secondReply = second.reply();
  ASSERT_TRUE(secondReply);
  EXPECT_EQ(std::get<ReplyData>(secondReply->outcome).bytes, "{\"interface\":\"en2\"}");

  service->discoverGate.open();
  auto firstReply = first.reply();
  ASSERT_TRUE(firstReply);
  EXPECT_EQ(std::get<ReplyData>(firstReply->outcome).bytes, "[]");
  EXPECT_THAT(service->calls(), ElementsAre("discover", "set 02:00:00:00:00:02 en2"));
}

TEST_F(ListenerTest, OneConnectionsRequestsAreServedOneAfterAnotherInOrder) {
  auto listener = start();
  service->discoverGate.close();
  RawClient client(path);
  ASSERT_TRUE(client.handshake());
  client.send(1, kDiscoverSelector, {});
  client.send(2, kSetAddressSelector, {"02:00:00:00:00:03", "en3"});
  service->waitForCalls(1);
  service->discoverGate.open();

  auto first = client.reply();
  auto second = client.reply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(second->id, 2u);
  EXPECT_EQ(service->maxInFlight(), 1);
}

TEST_F(ListenerTest, ClientThatLeavesMidRequestDoesNotDisturbOthers) {
  auto listener = start();
  service->discoverGate.close();
  {
    RawClient leaving(path);
    ASSERT_TRUE(leaving.handshake());
    // A large receive buffer is not needed: the reply is dropped because
    // the peer is gone, and must not raise SIGPIPE in this process.
    leaving.send(1, kDiscoverSelector, {});
    service->waitForCalls(1);
  }
  service->discoverGate.open();

  RawClient staying(path);
  ASSERT_TRUE(staying.handshake());
  staying.send(5, kDiscoverSelector, {});
  auto reply = staying.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 5u);
}

TEST_F(ListenerTest, ConnectionsBeyondTheBoundAreClosedAtOnce) {
  auto listener = start(2);
  RawClient a(path), b(path);
  ASSERT_TRUE(a.handshake());
  ASSERT_TRUE(b.handshake());
  RawClient over(path);
  EXPECT_TRUE(over.closedByPeer());

  a.close();
  // The slot frees once a's thread has ended; that is asynchronous.
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    RawClient again(path);
    served = again.handshake();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

TEST_F(ListenerTest, RefusesToStartWhileAnotherServesTheName) {
  auto first = start();
  Listener second(std::string(kServiceName), verifier, directory.path());
  second.setDelegate(std::make_shared<ExportingDelegate>(service));
  auto error = second.resume();
  ASSERT_TRUE(error);
  EXPECT_THAT(error->description, ::testing::HasSubstr("another process"));

  // The refused listener must leave the running one's socket alone.
  RawClient client(path);
  EXPECT_TRUE(client.handshake());
}

TEST_F(ListenerTest, RefusesToStartBesideAServerTooBusyToAccept) {
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  // One waiting connection fills a queue of length 0; it is never accepted.
  RawClient waiting(path);
  ASSERT_TRUE(waiting.connected());

  Listener second(std::string(kServiceName), verifier, directory.path());
  auto error = second.resume();
  ASSERT_TRUE(error);
  EXPECT_THAT(error->description, ::testing::HasSubstr("another process"));
  ::close(server);
}

TEST_F(ListenerTest, ReplacesAStaleSocketFileAndSetsItsMode) {
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // leaves the file behind, with nobody listening
  }
  auto listener = start();
  RawClient client(path);
  EXPECT_TRUE(client.handshake());

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  listener.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket file is removed on the way out";
}

TEST_F(ListenerTest, NeverRemovesAFileThatIsNotASocket) {
  std::ofstream(path) << "keep me";
  Listener listener(std::string(kServiceName), verifier, directory.path());
  auto error = listener.resume();
  ASSERT_TRUE(error);
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

TEST_F(ListenerTest, RefusesAnInvalidServiceName) {
  Listener listener("../escape", verifier, directory.path());
  EXPECT_TRUE(listener.resume());
}

}  // namespace
}  // namespace orvane::ipc
