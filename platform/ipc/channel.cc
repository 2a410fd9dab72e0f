#include "platform/ipc/channel.h"

#include <sys/socket.h>

#include <string>
#include <utility>

#include "platform/ipc/socket_io.h"
#include "platform/ipc/wire.h"

namespace orvane::ipc {

inline constexpr std::string_view kReplyTooLargeText = "The helper's reply is too large to send";

bool Channel::send(std::string_view frame) {
  std::lock_guard lock(writeMutex_);
  if (broken_) return false;
  if (sendAll(fd_.get(), frame)) {
    broken_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    return false;
  }
  return true;
}

void Channel::sendReply(std::uint64_t requestId, ReplyOutcome outcome) {
  std::string frame = wire::encode(wire::ReplyFrame{requestId, std::move(outcome)});
  if (frame.size() - wire::kLengthPrefixSize > wire::kMaxReplyBody) {
    // The client would reject the frame; answer with a text instead.
    frame = wire::encode(wire::ReplyFrame{requestId, ReplyError{std::string(kReplyTooLargeText)}});
  }
  send(frame);
}

void Channel::shutdown() {
  // No lock: this must also wake a write that is blocked on a full socket.
  broken_ = true;
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace orvane::ipc
