// SPDX-License-Identifier: Apache-2.0
// The helper's wire protocol: length-prefixed, versioned binary frames that
// carry the admission handshake, requests by selector text and their replies.
// Pure encoding and strict decoding; docs/protocol.md describes the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"
#include "protocol/mac_service_protocol.h"

namespace orvane::ipc::wire {

// 2: adds BUSY.
inline constexpr std::uint8_t kProtocolVersion = 2;
inline constexpr std::size_t kNonceSize = 32;
inline constexpr std::size_t kLengthPrefixSize = 4;
// Bounds on the body (everything after the length prefix).
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
inline constexpr std::size_t kMaxReplyBody = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxArgumentSize = 4 * 1024;
inline constexpr std::size_t kMaxSelectorSize = 255;
inline constexpr std::size_t kMaxArguments = 255;

enum class Kind : std::uint8_t { hello = 1, refused = 2, request = 3, reply = 4, busy = 5 };

// Why a helper that would serve the client turns it away for now.
enum class BusyReason : std::uint8_t {
  userAtLimit = 1,       // this user already has as many connections waiting as it may
  helperAtCapacity = 2,  // the helper has as many connections waiting as it holds
  waitedTooLong = 3,     // no turn came within the admission deadline
};

using Nonce = std::array<std::uint8_t, kNonceSize>;

// Helper to client: admitted; every request must carry this nonce.
struct Hello {
  Nonce nonce{};
};
// Helper to client: not admitted. Deliberately carries no reason.
struct Refused {};
// Helper to client: not served now, for `reason`; not a refusal. Sent
// instead of HELLO or REFUSED, before the peer is checked.
struct Busy {
  BusyReason reason = BusyReason::helperAtCapacity;
};
struct Request {
  Nonce nonce{};
  std::uint64_t id = 0;
  std::string selector;
  std::vector<std::string> arguments;
};
struct ReplyFrame {
  std::uint64_t id = 0;
  ReplyOutcome outcome;
};
using Message = std::variant<Hello, Refused, Request, ReplyFrame, Busy>;

// The complete frame, length prefix included. Texts are written as given:
// the caller keeps them within the limits above (the client checks its
// arguments before it encodes them).
std::string encode(const Message& message);

// The body length announced by a 4-byte prefix.
std::uint32_t bodyLength(const std::array<std::uint8_t, kLengthPrefixSize>& prefix);

// Reads one body strictly: known version and kind, exact lengths, no trailing
// bytes, valid UTF-8 in every text, the size limits above. A failure says why
// the body could not be read; the connection that received it is closed.
Result<Message> decodeBody(std::string_view body);

// The helper's reading of a body: decodeBody, and a client sends requests
// alone, so a well-formed message of any other kind is refused too.
Result<Request> decodeRequestBody(std::string_view body);

}  // namespace orvane::ipc::wire
