#include <utility>

#include "protocol/mac_service_protocol.h"

namespace orvane {

Reply::Reply(Callback callback) : callback_(std::move(callback)) {}

Reply::Reply(Reply&& other) noexcept : callback_(std::exchange(other.callback_, nullptr)) {}

Reply::~Reply() {
  if (callback_) {
    // Dropped unsent: answer anyway rather than leave the client waiting.
    auto callback = std::exchange(callback_, nullptr);
    callback(ReplyError{std::string(kUnansweredReplyText)});
  }
}

void Reply::send(ReplyOutcome outcome) && {
  auto callback = std::exchange(callback_, nullptr);
  if (callback) callback(std::move(outcome));
}

}  // namespace orvane
