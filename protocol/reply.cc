// SPDX-License-Identifier: Apache-2.0
#include <utility>

#include "protocol/mac_service_protocol.h"

namespace orvane {

Reply::Reply(Callback callback, Awaited awaited, Requester requester)
    : callback_(std::move(callback)), awaited_(std::move(awaited)), requester_(requester) {}

Reply::Reply(Reply&& other) noexcept
    : callback_(std::exchange(other.callback_, nullptr)),
      awaited_(std::exchange(other.awaited_, nullptr)),
      requester_(other.requester_) {}

Reply::~Reply() {
  if (callback_) {
    // Dropped unsent: answer anyway rather than leave the client waiting.
    auto callback = std::exchange(callback_, nullptr);
    callback(ReplyError{std::string(kUnansweredReplyText)});
  }
}

bool Reply::isAwaited() const { return callback_ && (!awaited_ || awaited_()); }

void Reply::send(ReplyOutcome outcome) && {
  auto callback = std::exchange(callback_, nullptr);
  if (callback) callback(std::move(outcome));
}

}  // namespace orvane
