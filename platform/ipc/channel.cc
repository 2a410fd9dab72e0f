// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/io.h"
#include "platform/ipc/wire.h"

namespace orvane::ipc {

inline constexpr std::string_view kReplyTooLargeText = "The helper's reply is too large to send";

// A buffer that held a large reply is given back once it has been written,
// so a burst does not leave every connection holding its largest reply.
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

Channel::Channel(UniqueFd fd, std::size_t maxUnsentBytes)
    : fd_(std::move(fd)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      maxUnsentBytes_(maxUnsentBytes) {}

bool Channel::enqueue(std::string frame) {
  MutexLock lock(mutex_);
  if (broken_) return false;
  const std::size_t pending = unsent_.size() - written_;
  // One frame always fits an empty queue: the bound is on what piles up.
  if (pending > 0 && pending + frame.size() > maxUnsentBytes_) {
    breakLocked();
    return false;
  }
  if (pending == 0) {
    unsent_ = std::move(frame);
    written_ = 0;
  } else {
    unsent_ += frame;
  }
  if (!writeLocked()) return false;
  if (unsent_.size() > written_ && wakeFd_.valid()) {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
  }
  return true;
}

void Channel::sendReply(std::uint64_t requestId, ReplyOutcome outcome) {
  std::string frame = wire::encode(wire::ReplyFrame{requestId, std::move(outcome)});
  if (frame.size() - wire::kLengthPrefixSize > wire::kMaxReplyBody) {
    // The client would reject the frame; answer with a text instead.
    frame = wire::encode(wire::ReplyFrame{requestId, ReplyError{std::string(kReplyTooLargeText)}});
  }
  enqueue(std::move(frame));
}

bool Channel::flush() {
  MutexLock lock(mutex_);
  if (broken_) return false;
  return writeLocked();
}

std::size_t Channel::unsentBytes() {
  MutexLock lock(mutex_);
  return unsent_.size() - written_;
}

void Channel::clearWake() {
  std::uint64_t count = 0;
  if (wakeFd_.valid()) (void)!::read(wakeFd_.get(), &count, sizeof count);
}

bool Channel::writeLocked() {
  Result<WriteStop, SystemError> stop = writeAvailable(
      unsent_.data(), unsent_.size(), written_, [this](const char* at, std::size_t n) {
        return ::send(fd_.get(), at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      });
  if (!stop) {
    breakLocked();
    return false;
  }
  if (stop.value() == WriteStop::wouldBlock) {
    // Compact now and then, so the buffer does not only grow.
    if (written_ > unsent_.size() / 2) {
      unsent_.erase(0, written_);
      written_ = 0;
    }
    return true;
  }
  unsent_.clear();
  written_ = 0;
  if (unsent_.capacity() > kKeptBufferCapacity) unsent_.shrink_to_fit();
  return true;
}

void Channel::breakLocked() {
  broken_ = true;
  ::shutdown(fd_.get(), SHUT_RDWR);
  unsent_.clear();
  unsent_.shrink_to_fit();
  written_ = 0;
}

bool Channel::peerHasGone() const {
  if (broken_) return true;
  Result<short, SystemError> events = waitForEvents(fd_.get(), POLLRDHUP, {});
  return !events || (events.value() & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void Channel::shutdown() {
  // No lock: this must also wake the connection's thread in its poll.
  broken_ = true;
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace orvane::ipc
