// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/io.h"
#include "base/mutex.h"
#include "base/status.h"
#include "core/random_bytes.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/wire.h"

namespace orvane::ipc {
namespace {

// The admitted peer behind its lock, asked again before each request is
// served, from whichever thread serves the request.
class LockedAdmittedPeer {
 public:
  explicit LockedAdmittedPeer(std::unique_ptr<codesign::AdmittedPeer> peer)
      : processId_(peer->processId()),
        userId_(peer->userId()),
        startTime_(peer->startTime()),
        peer_(std::move(peer)) {}
  bool stillAdmitted() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return peer_->recheck().ok();
  }
  pid_t processId() const { return processId_; }
  uid_t userId() const { return userId_; }
  std::uint64_t startTime() const { return startTime_; }

 private:
  // Taken under the service's lock (see helper/service.h for the one lock
  // order), never the other way round.
  Mutex mutex_;
  const pid_t processId_;
  const uid_t userId_;
  const std::uint64_t startTime_;
  const std::unique_ptr<codesign::AdmittedPeer> peer_ PT_GUARDED_BY(mutex_);
};

bool sameNonce(const wire::Nonce& a, const wire::Nonce& b) {
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

}  // namespace

Connection::Connection(std::shared_ptr<Channel> channel,
                       std::shared_ptr<codesign::PeerVerifier> verifier,
                       std::chrono::milliseconds idleTimeout,
                       std::shared_ptr<const ConnectionExports> exports)
    : channel_(std::move(channel)),
      verifier_(std::move(verifier)),
      idleTimeout_(idleTimeout),
      exports_(std::move(exports)) {}

Connection::~Connection() = default;

void Connection::reportRefusal(std::string_view reason) {
  if (!exports_ || !exports_->admissionRefusalObserver) return;
  codesign::PeerCredentials credentials;
  ucred kernel{};
  socklen_t length = sizeof kernel;
  if (::getsockopt(channel_->fd(), SOL_SOCKET, SO_PEERCRED, &kernel, &length) == 0) {
    credentials = {kernel.pid, kernel.uid, kernel.gid};
  }
  exports_->admissionRefusalObserver(credentials, reason);
}

void Connection::serve() {
  if (!exports_ || !exports_->requirement || !exports_->interface || !exports_->object ||
      !verifier_ || channel_->wakeFd() < 0) {
    channel_->enqueue(wire::encode(wire::Refused{}));
    return;
  }
  // From here the kernel tags every byte with the process that sent it, so a
  // frame from another process sharing the socket can be told apart.
  const int on = 1;
  if (::setsockopt(channel_->fd(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    channel_->enqueue(wire::encode(wire::Refused{}));
    return;
  }
  // Admission comes before anything is read: bytes the peer queued so far
  // are never looked at unless it passes.
  Result<std::unique_ptr<codesign::AdmittedPeer>> admission =
      verifier_->admit(channel_->fd(), *exports_->requirement);
  if (!admission || admission.value() == nullptr) {
    reportRefusal(admission ? std::string_view("no admitted peer") : admission.error().reason);
    channel_->enqueue(wire::encode(wire::Refused{}));
    return;
  }
  auto peer = std::make_shared<LockedAdmittedPeer>(std::move(admission.value()));

  // Only frames that answer this nonce are served, so nothing sent before
  // the admission check can ride on it.
  wire::Nonce nonce;
  if (!fillRandomBytes(nonce)) return;
  if (!channel_->enqueue(wire::encode(wire::Hello{nonce}))) return;

  using Clock = std::chrono::steady_clock;
  FrameReader reader(wire::kMaxRequestBody, peer->processId());
  auto lastProgress = Clock::now();
  for (;;) {
    const std::size_t unsentBefore = channel_->unsentBytes();
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(lastProgress + idleTimeout_ - Clock::now());
    if (left.count() <= 0) {
      // Idle: a partial frame, an unread reply, or nothing at all. A request
      // that came in just now is still served rather than cut off.
      Result<short, SystemError> incoming = waitForEvents(channel_->fd(), POLLIN, {});
      if (!incoming || (incoming.value() & POLLIN) == 0) return;
      left = std::chrono::milliseconds(0);
    }
    pollfd fds[2] = {{channel_->fd(), static_cast<short>(POLLIN | (unsentBefore ? POLLOUT : 0)), 0},
                     {channel_->wakeFd(), POLLIN, 0}};
    if (!pollReady(fds, std::min<std::chrono::milliseconds>(left, std::chrono::minutes(1)))) return;
    if (fds[1].revents != 0) channel_->clearWake();
    if (unsentBefore > 0) {
      if (!channel_->flush()) return;
      if (channel_->unsentBytes() < unsentBefore) lastProgress = Clock::now();
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;

    Result<std::optional<std::string>, IoFailure> read = reader.readAvailable(channel_->fd());
    if (!read) return;
    if (!read.value()) continue;  // the frame is not complete yet
    Result<wire::Request> decoded = wire::decodeRequestBody(*read.value());
    if (!decoded || !sameNonce(decoded.value().nonce, nonce)) return;
    wire::Request* request = &decoded.value();
    const ExportedInterface::Method* method = exports_->interface->method(request->selector);
    if (method == nullptr || request->arguments.size() != method->argumentCount) return;

    // The peer is checked again once per request, where the service asks
    // whether the reply is still awaited: under its lock, right before the
    // work, after any wait for its turn. That is the check the change relies
    // on; one made here as well would only repeat it earlier. A peer that
    // fails it is no longer the admitted process: the connection ends, and
    // nothing more goes to it or is read from it.
    auto send = [channel = channel_, id = request->id](ReplyOutcome outcome) {
      channel->sendReply(id, std::move(outcome));
    };
    auto awaited = [channel = channel_, peer] {
      if (channel->peerHasGone()) return false;
      if (peer->stillAdmitted()) return true;
      channel->shutdown();
      return false;
    };
    Reply reply(std::move(send), std::move(awaited),
                Requester{peer->userId(), peer->processId(), peer->startTime()});
    method->invoke(*exports_->object, std::move(request->arguments), std::move(reply));
    lastProgress = Clock::now();
  }
}

}  // namespace orvane::ipc
