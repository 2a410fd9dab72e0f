// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/ipc_test_support.h"

namespace orvane::ipc {
namespace {

using ::testing::ElementsAre;
using namespace orvane::ipc::test;

constexpr std::string_view kServiceName = "com.orvane.Test.helper";

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory.path().empty());
    path = directory.path() + "/" + std::string(kServiceName);
  }

  std::unique_ptr<Listener> start(ListenerLimits limits = {}) {
    auto listener =
        std::make_unique<Listener>(std::string(kServiceName), verifier, directory.path(), limits);
    listener->setDelegate(std::make_shared<ExportingDelegate>(
        service, requirement,
        [this](const codesign::PeerCredentials& peer, std::string_view reason) {
          std::lock_guard lock(refusalsMutex);
          refusals.push_back(std::to_string(peer.pid) + " " + std::to_string(peer.uid) + " " +
                             std::string(reason));
        }));
    auto resumed = listener->resume();
    EXPECT_TRUE(resumed) << resumed.error().reason;
    return listener;
  }

  TemporaryDirectory directory;
  std::string path;
  std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<const codesign::Requirement> requirement = readOnce(kTestRequirement);
  // The admission refusals the connections told, "pid uid reason" each.
  std::mutex refusalsMutex;
  std::vector<std::string> refusals;
};

TEST_F(ListenerTest, ServesBothSelectorsWithTheirArgumentsAsSent) {
  auto listener = start();
  RawClient client(path);
  ASSERT_TRUE(client.handshake());
  EXPECT_THAT(verifier->requirements(), ElementsAre(requirement.get()));

  client.send(7, kDiscoverSelector, {});
  auto first = client.reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 7u);
  EXPECT_EQ(first->outcome, ReplyOutcome(ReplyData{"[]"}));

  client.send(8, kSetAddressSelector, {" 02:AA:00:00:00:01", "en0"});
  auto second = client.reply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 8u);
  EXPECT_EQ(second->outcome, ReplyOutcome(ReplyData{"{\"interface\":\"en0\"}"}));

  client.send(9, kSetAddressSelector, {"02:00:00:00:00:01", "bad"});
  auto third = client.reply();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->outcome, ReplyOutcome(ReplyError{"Not a recognized Ethernet or Wi-Fi device"}));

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
         frame[wire::kLengthPrefixSize] = wire::kProtocolVersion + 1;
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
  // The verifier's reason is not thrown away: the connection's owner hears
  // it, with the peer (this very process) the kernel named.
  std::lock_guard lock(refusalsMutex);
  EXPECT_THAT(refusals, ElementsAre(std::to_string(::getpid()) + " " + std::to_string(::getuid()) +
                                    " scripted"));
}

TEST_F(ListenerTest, RequestQueuedBeforeAdmissionCannotAnswerTheNonce) {
  auto listener = start();
  RawClient client(path);
  client.sendRaw(wire::encode(wire::Request{{}, 1, std::string(kDiscoverSelector), {}}));
  ASSERT_TRUE(client.handshake());
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_THAT(service->calls(), ::testing::IsEmpty());
}

// The check is made where the service asks whether the reply is awaited,
// before any work: a peer that fails it gets no answer and its connection
// ends.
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
    std::shared_ptr<const ConnectionExports> listenerShouldAcceptNewConnection(Listener&) override {
      return std::make_shared<const ConnectionExports>();
    }
  };
  Listener listener(std::string(kServiceName), verifier, directory.path());
  listener.setDelegate(std::make_shared<LazyDelegate>());
  ASSERT_TRUE(listener.resume());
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
  ASSERT_TRUE(service->waitForCalls(1));
  // The first request is still running; the second connection is served on
  // its own thread regardless.
  second.send(1, kSetAddressSelector, {"02:00:00:00:00:02", "en2"});
  auto secondReply = second.reply();
  ASSERT_TRUE(secondReply);
  EXPECT_EQ(secondReply->outcome, ReplyOutcome(ReplyData{"{\"interface\":\"en2\"}"}));

  service->discoverGate.open();
  auto firstReply = first.reply();
  ASSERT_TRUE(firstReply);
  EXPECT_EQ(firstReply->outcome, ReplyOutcome(ReplyData{"[]"}));
  EXPECT_THAT(service->calls(), ElementsAre("discover", "set 02:00:00:00:00:02 en2"));
}

TEST_F(ListenerTest, OneConnectionsRequestsAreServedOneAfterAnotherInOrder) {
  auto listener = start();
  service->discoverGate.close();
  RawClient client(path);
  ASSERT_TRUE(client.handshake());
  client.send(1, kDiscoverSelector, {});
  client.send(2, kSetAddressSelector, {"02:00:00:00:00:03", "en3"});
  ASSERT_TRUE(service->waitForCalls(1));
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
    ASSERT_TRUE(service->waitForCalls(1));
  }
  service->discoverGate.open();

  RawClient staying(path);
  ASSERT_TRUE(staying.handshake());
  staying.send(5, kDiscoverSelector, {});
  auto reply = staying.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 5u);
}

// No reserve for root unless a test asks for one.
ListenerLimits withConnections(std::size_t all, std::size_t perUser) {
  ListenerLimits limits;
  limits.maxConnections = all;
  limits.maxConnectionsPerUser = perUser;
  limits.rootReserve = 0;
  return limits;
}

// One byte carrying the descriptor `fd` over the socket `through`, or the
// descriptor received so (-1 if none came). Only system calls: a forked
// child of a process with threads may send.
bool sendDescriptor(int through, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return ::sendmsg(through, &message, 0) == 1;
}

int receiveDescriptor(int through) {
  char byte;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(through, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fd);
  return fd;
}

// Connects `count` sockets to `path` from a child process running as `uid`
// and hands them to this process: the listener sees that user as their peer.
std::vector<std::unique_ptr<RawClient>> connectAsUser(const std::string& path, uid_t uid,
                                                      int count) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls from here: the parent has threads.
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(2);
      }
      if (!sendDescriptor(pair[1], fd)) ::_exit(3);
      ::close(fd);
    }
    ::_exit(0);
  }
  ::close(pair[1]);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < count; ++i) {
    const int fd = receiveDescriptor(pair[0]);
    if (fd < 0) break;
    clients.push_back(std::make_unique<RawClient>(RawClient::Adopt{}, fd));
  }
  ::close(pair[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
  EXPECT_EQ(clients.size(), static_cast<std::size_t>(count));
  return clients;
}

bool isBusy(const std::optional<wire::Message>& message, wire::BusyReason reason) {
  return message && std::holds_alternative<wire::Busy>(*message) &&
         std::get<wire::Busy>(*message).reason == reason;
}

constexpr uid_t kOtherUser = 65534;

// Connections beyond the bound are not closed: they wait without a thread
// and are admitted in the order they came as slots free.
TEST_F(ListenerTest, ConnectionsBeyondTheBoundWaitTheirTurnInOrder) {
  auto listener = start(withConnections(2, 2));
  auto a = std::make_unique<RawClient>(path);
  RawClient b(path);
  ASSERT_TRUE(a->handshake());
  ASSERT_TRUE(b.handshake());
  RawClient c(path), d(path);
  EXPECT_TRUE(c.nothingWithin(std::chrono::milliseconds(200)));
  EXPECT_TRUE(d.nothingWithin(std::chrono::milliseconds(0)));

  a.reset();
  ASSERT_TRUE(c.handshake());
  EXPECT_TRUE(d.nothingWithin(std::chrono::milliseconds(100)));
  b.close();
  ASSERT_TRUE(d.handshake());
  d.send(1, kDiscoverSelector, {});
  EXPECT_TRUE(d.reply());
}

// One user holding all of its share, and more waiting, leaves the other
// slots to everyone else; its own extra connections wait, and one too many
// is told the helper is busy.
TEST_F(ListenerTest, OneUserCannotTakeEverySlot) {
  ListenerLimits limits = withConnections(3, 2);
  limits.maxWaitingPerUser = 1;
  auto listener = start(limits);

  // The other user must reach the socket.
  std::filesystem::permissions(directory.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  auto other = connectAsUser(path, kOtherUser, 4);
  ASSERT_EQ(other.size(), 4u);
  EXPECT_TRUE(other[0]->handshake());
  EXPECT_TRUE(other[1]->handshake());
  EXPECT_TRUE(isBusy(other[3]->next(), wire::BusyReason::userAtLimit));
  EXPECT_TRUE(other[2]->nothingWithin(std::chrono::milliseconds(100)));

  RawClient root(path);
  ASSERT_TRUE(root.handshake());
  root.send(1, kDiscoverSelector, {});
  EXPECT_TRUE(root.reply());

  // The waiting one gets its user's next free slot.
  other[0]->close();
  EXPECT_TRUE(other[2]->handshake());
}

// Users who together could fill every slot with their shares leave root's
// reserve alone: root is served at once, and the users' connections past
// their part wait.
TEST_F(ListenerTest, OtherUsersTogetherNeverTakeRootsReserve) {
  ListenerLimits limits = withConnections(4, 2);
  limits.rootReserve = 2;
  auto listener = start(limits);
  std::filesystem::permissions(directory.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  auto first = connectAsUser(path, kOtherUser, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0]->handshake());
  EXPECT_TRUE(first[1]->handshake());
  auto second = connectAsUser(path, kOtherUser - 1, 2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_TRUE(second[0]->nothingWithin(std::chrono::milliseconds(100)));

  RawClient root(path);
  ASSERT_TRUE(root.handshake());
  root.send(1, kDiscoverSelector, {});
  EXPECT_TRUE(root.reply());
  RawClient rootAgain(path);
  ASSERT_TRUE(rootAgain.handshake());

  first[0]->close();
  EXPECT_TRUE(second[0]->handshake());
  EXPECT_TRUE(second[1]->nothingWithin(std::chrono::milliseconds(100)));
}

// A peer whose kernel credentials the verifier does not consider is refused
// as it is accepted: never admitted or checked, never waiting, holding no
// slot; root is served meanwhile.
TEST_F(ListenerTest, APeerWithoutTheCredentialsIsRefusedAtAcceptAndHoldsNothing) {
  verifier->consider = [](const codesign::PeerCredentials& credentials) {
    return credentials.uid == 0;
  };
  auto listener = start(withConnections(1, 1));
  std::filesystem::permissions(directory.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  auto other = connectAsUser(path, kOtherUser, 3);
  ASSERT_EQ(other.size(), 3u);
  for (auto& client : other) {
    auto message = client->next();
    EXPECT_TRUE(message && std::holds_alternative<wire::Refused>(*message));
  }
  RawClient root(path);
  ASSERT_TRUE(root.handshake());
  EXPECT_EQ(verifier->admissions, 1);
}

TEST_F(ListenerTest, AClientWhoseTurnDoesNotComeInTimeIsToldTheHelperIsBusy) {
  ListenerLimits limits = withConnections(1, 1);
  limits.admissionDeadline = std::chrono::milliseconds(100);
  limits.maxWaiting = 1;
  auto listener = start(limits);
  RawClient holder(path);
  ASSERT_TRUE(holder.handshake());
  RawClient late(path);
  RawClient overflow(path);
  EXPECT_TRUE(isBusy(overflow.next(), wire::BusyReason::helperAtCapacity));
  EXPECT_TRUE(isBusy(late.next(), wire::BusyReason::waitedTooLong));
  EXPECT_TRUE(late.closedByPeer());
  EXPECT_EQ(verifier->admissions, 1) << "busy clients are turned away before any check";
}

// A peer that stops half-way through a frame, or sends nothing at all after
// its greeting, is closed after the idle timeout, and its slot goes on.
TEST_F(ListenerTest, IdleAndStalledConnectionsAreClosed) {
  ListenerLimits limits = withConnections(2, 2);
  limits.idleTimeout = std::chrono::milliseconds(100);
  auto listener = start(limits);

  RawClient idle(path), partial(path);
  ASSERT_TRUE(idle.handshake());
  ASSERT_TRUE(partial.handshake());
  partial.sendRaw(wire::encode(wire::Request{partial.nonce, 1, std::string(kDiscoverSelector), {}})
                      .substr(0, 3));
  RawClient waiting(path);
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_TRUE(partial.closedByPeer());
  ASSERT_TRUE(waiting.handshake());
  waiting.send(1, kDiscoverSelector, {});
  EXPECT_TRUE(waiting.reply());
  EXPECT_THAT(service->calls(), ElementsAre("discover"));
}

// Replies are handed to the connection, not written while the service
// waits: a peer that reads nothing does not hold up its own requests' calls,
// and gets every reply, in order, when it reads at last.
TEST_F(ListenerTest, RepliesAreQueuedForAPeerThatDoesNotRead) {
  auto listener = start();
  RawClient client(path);
  ASSERT_TRUE(client.handshake());
  // Far more reply bytes than a socket buffer holds.
  const std::string device(wire::kMaxArgumentSize, 'e');
  constexpr int kRequests = 150;
  for (int id = 1; id <= kRequests; ++id) {
    client.send(id, kSetAddressSelector, {"02:00:00:00:00:01", device});
  }
  EXPECT_TRUE(service->waitForCalls(kRequests));
  for (int id = 1; id <= kRequests; ++id) {
    auto reply = client.reply();
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(reply->id, static_cast<std::uint64_t>(id));
  }
}

TEST_F(ListenerTest, APeerThatLetsRepliesPileUpIsClosedAndHurtsNoOne) {
  ListenerLimits limits;
  limits.maxUnsentBytes = 64 * 1024;
  auto listener = start(limits);
  RawClient stuffed(path);
  ASSERT_TRUE(stuffed.handshake());
  const std::string device(wire::kMaxArgumentSize, 'e');
  constexpr int kRequests = 300;
  for (int id = 1; id <= kRequests; ++id) {
    stuffed.send(id, kSetAddressSelector, {"02:00:00:00:00:01", device});
  }

  RawClient other(path);
  ASSERT_TRUE(other.handshake());
  other.send(1, kDiscoverSelector, {});
  EXPECT_TRUE(other.reply());

  int replies = 0;
  while (stuffed.reply()) ++replies;
  EXPECT_LT(replies, kRequests) << "the connection was closed before all were answered";
}

TEST_F(ListenerTest, RefusesToStartWhileAnotherServesTheName) {
  auto first = start();
  Listener second(std::string(kServiceName), verifier, directory.path());
  second.setDelegate(std::make_shared<ExportingDelegate>(service));
  auto resumed = second.resume();
  ASSERT_FALSE(resumed);
  EXPECT_THAT(resumed.error().reason, ::testing::HasSubstr("another process"));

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
  auto resumed = second.resume();
  ASSERT_FALSE(resumed);
  EXPECT_THAT(resumed.error().reason, ::testing::HasSubstr("another process"));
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
  ASSERT_FALSE(listener.resume());
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

TEST_F(ListenerTest, RefusesAnInvalidServiceName) {
  Listener listener("../escape", verifier, directory.path());
  EXPECT_FALSE(listener.resume());
}

}  // namespace
}  // namespace orvane::ipc
