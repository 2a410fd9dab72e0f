// SPDX-License-Identifier: Apache-2.0
// MACServiceProtocol: the two requests the helper serves, and Reply, the
// reply callback of one request. A reply carries the JSON document or one
// error text, never both and never neither, and is sent exactly once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// The selector texts as they travel on the wire.
inline constexpr std::string_view kDiscoverSelector = "discoverWithReply:";
inline constexpr std::string_view kSetAddressSelector = "setAddress:onDevice:withReply:";

struct ReplyData {
  std::string bytes;  // a UTF-8 JSON document

  friend bool operator==(const ReplyData&, const ReplyData&) = default;
};
struct ReplyError {
  std::string text;

  friend bool operator==(const ReplyError&, const ReplyError&) = default;
};
// What a request is answered with: the JSON document or one error text.
// Exactly one is there; each accessor gives its own, or null when the
// outcome is the other.
class ReplyOutcome {
 public:
  // Implicit, so that a request can `return ReplyData{...};`.
  ReplyOutcome(ReplyData data) : data_(std::move(data)) {}
  ReplyOutcome(ReplyError refusal) : refusal_(std::move(refusal)) {}

  const ReplyData* data() const { return data_ ? &*data_ : nullptr; }
  ReplyData* data() { return data_ ? &*data_ : nullptr; }
  const ReplyError* refusal() const { return refusal_ ? &*refusal_ : nullptr; }
  ReplyError* refusal() { return refusal_ ? &*refusal_ : nullptr; }

  friend bool operator==(const ReplyOutcome&, const ReplyOutcome&) = default;

 private:
  std::optional<ReplyData> data_;
  std::optional<ReplyError> refusal_;
};

// Who asked: the admitted peer's process and effective user, as the kernel
// recorded them when it connected, and the process's start time: pid and
// start time together name this process and none that later has its pid.
// The service orders its work by the user.
struct Requester {
  static constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);
  uid_t userId = kUnknownUser;
  pid_t processId = 0;
  std::uint64_t startTime = 0;  // clock ticks after boot

  bool isRoot() const { return userId == 0; }
};

// The reply callback of one request. Move-only, and sending consumes it, so it
// cannot be called twice. One that is dropped unsent (a fault of ours) still
// answers, with kUnansweredReplyText, so that no client waits for ever.
class Reply {
 public:
  using Callback = std::function<void(ReplyOutcome)>;
  // Whether the requester still waits for the answer.
  using Awaited = std::function<bool()>;

  // Without `awaited`, the reply counts as awaited until it is sent. Without
  // `requester`, the request counts as an unknown user's, never root's.
  explicit Reply(Callback callback, Awaited awaited = {}, Requester requester = {});
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void send(ReplyOutcome outcome) &&;

  // False once the requester has gone (its connection closed, or its process
  // is no longer the one admitted): work done for it would be done for
  // nobody. The reply must still be sent; it is dropped.
  bool isAwaited() const;

  const Requester& requester() const { return requester_; }

 private:
  Callback callback_;
  Awaited awaited_;
  Requester requester_;
};

inline constexpr std::string_view kUnansweredReplyText = "The helper did not answer the request";

class MACServiceProtocol {
 public:
  virtual ~MACServiceProtocol() = default;

  // "discoverWithReply:"
  virtual void discoverWithReply(Reply reply) = 0;
  // "setAddress:onDevice:withReply:"
  virtual void setAddressOnDeviceWithReply(std::string address, std::string device,
                                           Reply reply) = 0;
};

}  // namespace orvane
