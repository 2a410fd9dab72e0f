// SPDX-License-Identifier: Apache-2.0
// Test support for the endpoint: a temporary runtime directory, a scripted
// exported object, a delegate that configures connections as the helper
// does, and a raw client that speaks frames by hand.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/codesign/admission/peer_verifier.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/wire.h"
#include "protocol/exported_interface.h"
#include "protocol/mac_service_protocol.h"
#include "protocol/protocol_test_support.h"

namespace orvane::ipc::test {

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-ipc-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A gate that requests wait at while the test holds it closed.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

// Records every call it serves; discovery answers "[]" once its gate is
// open, the address change echoes its two texts. Like the helper's Service,
// it first asks whether the reply is still awaited (the connection checks
// its peer there) and does nothing for a requester that has gone.
class FakeService final : public MACServiceProtocol {
 public:
  void discoverWithReply(Reply reply) override {
    if (!reply.isAwaited()) return;
    enter("discover");
    discoverGate.wait();
    leave();
    std::move(reply).send(ReplyData{"[]"});
  }
  void setAddressOnDeviceWithReply(std::string address, std::string device, Reply reply) override {
    if (!reply.isAwaited()) return;
    enter("set " + address + " " + device);
    leave();
    if (device == "bad") {
      std::move(reply).send(ReplyError{"Not a recognized Ethernet or Wi-Fi device"});
    } else {
      std::move(reply).send(ReplyData{"{\"interface\":\"" + device + "\"}"});
    }
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int maxInFlight() const { return maxInFlight_; }
  // Waits until `count` calls have started; false after 20 s without.
  bool waitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return calls_.size() >= count; });
  }

  Gate discoverGate;

 private:
  void enter(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    maxInFlight_ = std::max(maxInFlight_.load(), ++inFlight_);
    changed_.notify_all();
  }
  void leave() { --inFlight_; }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::atomic<int> inFlight_ = 0;
  std::atomic<int> maxInFlight_ = 0;
};

inline constexpr std::string_view kTestRequirement = "identifier \"com.orvane.test\"";

// `text` read once, as the helper reads its requirement where it starts;
// null when it cannot be read (a connection given none serves nobody).
inline std::shared_ptr<const codesign::Requirement> readOnce(std::string_view text) {
  auto parsed = codesign::Requirement::parse(text);
  if (!parsed) return nullptr;
  return std::make_shared<const codesign::Requirement>(std::move(parsed).value());
}

// Gives each connection what the helper's Daemon gives it.
class ExportingDelegate final : public ListenerDelegate {
 public:
  explicit ExportingDelegate(
      std::shared_ptr<MACServiceProtocol> object,
      std::shared_ptr<const codesign::Requirement> requirement = readOnce(kTestRequirement),
      decltype(ConnectionExports::admissionRefusalObserver) refusals = {})
      : exports_(std::make_shared<const ConnectionExports>(
            ConnectionExports{std::move(requirement), ExportedInterface::withMACServiceProtocol(),
                              std::move(object), std::move(refusals)})) {}
  std::shared_ptr<const ConnectionExports> listenerShouldAcceptNewConnection(Listener&) override {
    return exports_;
  }

 private:
  const std::shared_ptr<const ConnectionExports> exports_;
};

// Admits or refuses as told, and remembers the requirements it was given.
class ScriptedVerifier final : public codesign::PeerVerifier {
 public:
  std::atomic<bool> admitPeers = true;
  std::atomic<bool> passRechecks = true;
  std::atomic<int> admissions = 0;

  std::vector<const codesign::Requirement*> requirements() {
    std::lock_guard lock(mutex_);
    return requirements_;
  }

  // Peers whose credentials it considers; every peer unless told otherwise.
  std::function<bool(const codesign::PeerCredentials&)> consider;

  bool considers(const codesign::PeerCredentials& credentials) const override {
    return !consider || consider(credentials);
  }

  Result<std::unique_ptr<codesign::AdmittedPeer>> admit(
      int connectedSocket, const codesign::Requirement& requirement) override {
    ++admissions;
    {
      std::lock_guard lock(mutex_);
      requirements_.push_back(&requirement);
    }
    if (!admitPeers) return Failure{"scripted"};
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
      return Failure{"no peer credentials"};
    }
    return std::make_unique<Peer>(this, credentials.pid, credentials.uid);
  }

 private:
  class Peer final : public codesign::AdmittedPeer {
   public:
    Peer(ScriptedVerifier* owner, pid_t pid, uid_t uid) : owner_(owner), pid_(pid), uid_(uid) {}
    Status recheck() override {
      if (owner_->passRechecks) return {};
      return Failure{"scripted"};
    }
    pid_t processId() const override { return pid_; }
    uid_t userId() const override { return uid_; }
    std::uint64_t startTime() const override { return 0; }

   private:
    ScriptedVerifier* owner_;
    pid_t pid_;
    uid_t uid_;
  };

  std::mutex mutex_;
  std::vector<const codesign::Requirement*> requirements_;
};

// A client that speaks frames by hand, so tests can send anything.
// The message when it is of kind T, or nothing.
template <class T>
std::optional<T> messageOf(wire::Message message) {
  return std::visit(
      [](auto&& read) -> std::optional<T> {
        if constexpr (std::is_same_v<std::decay_t<decltype(read)>, T>) return std::move(read);
        return std::nullopt;
      },
      std::move(message));
}

class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Takes over a socket connected elsewhere (by another user, say).
  struct Adopt {};
  RawClient(Adopt, int fd) : fd_(fd), connected_(fd >= 0) {}
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // The next frame, or nothing when the stream ended or failed.
  std::optional<wire::Message> next() {
    Result<std::string, IoFailure> body = readFrameBody(
        fd_, wire::kMaxReplyBody, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (!body) return std::nullopt;
    Result<wire::Message> decoded = wire::decodeBody(body.value());
    if (!decoded) return std::nullopt;
    return decoded.value();
  }
  // True when nothing arrives within `wait`: the helper keeps the client
  // waiting.
  bool nothingWithin(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }
  // True when the helper closed the connection without sending more.
  bool closedByPeer() {
    Result<std::string, IoFailure> body = readFrameBody(
        fd_, wire::kMaxReplyBody, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (body) return false;
    const IoFailure& failure = body.error();
    return failure.kind == IoFailure::Kind::endOfStream ||
           (failure.kind == IoFailure::Kind::failed && failure.error == ECONNRESET);
  }
  // Reads HELLO and keeps its nonce.
  bool handshake() {
    auto message = next();
    std::optional<wire::Hello> hello = message ? messageOf<wire::Hello>(*message) : std::nullopt;
    if (!hello) return false;
    nonce = hello->nonce;
    return true;
  }
  // A send the helper cut short shows in what is read next, which the tests
  // check, so its status is not needed here.
  void sendRaw(std::string_view bytes) { (void)sendAll(fd_, bytes); }
  void send(std::uint64_t id, std::string_view selector, std::vector<std::string> arguments) {
    sendRaw(wire::encode(wire::Request{nonce, id, std::string(selector), std::move(arguments)}));
  }
  std::optional<wire::ReplyFrame> reply() {
    auto message = next();
    if (!message) return std::nullopt;
    return messageOf<wire::ReplyFrame>(std::move(*message));
  }

  wire::Nonce nonce{};

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace orvane::ipc::test
