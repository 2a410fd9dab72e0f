// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/wire.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include "text/utf8.h"

namespace orvane::ipc::wire {
namespace {

void putU8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }

void putBigEndian(std::string& out, std::uint64_t v, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((v >> shift) & 0xff));
  }
}

void putNonce(std::string& out, const Nonce& nonce) {
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
}

// A cursor over one body; every read fails once the bytes run out.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}

  std::optional<std::uint64_t> bigEndian(int bytes) {
    if (rest_.size() < static_cast<std::size_t>(bytes)) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(rest_[i]);
    rest_.remove_prefix(bytes);
    return v;
  }

  std::optional<std::string_view> bytes(std::size_t n) {
    if (rest_.size() < n) return std::nullopt;
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

  std::optional<Nonce> nonce() {
    auto raw = bytes(kNonceSize);
    if (!raw) return std::nullopt;
    Nonce n;
    std::memcpy(n.data(), raw->data(), kNonceSize);
    return n;
  }

  std::string_view remainder() {
    std::string_view out = rest_;
    rest_ = {};
    return out;
  }

  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

Failure error(std::string text) { return Failure{std::move(text)}; }

Result<Message> decodeRequest(Reader& in) {
  Request request;
  auto nonce = in.nonce();
  auto id = in.bigEndian(8);
  auto selectorSize = in.bigEndian(1);
  if (!nonce || !id || !selectorSize) return error("request header is cut short");
  request.nonce = *nonce;
  request.id = *id;
  auto selector = in.bytes(*selectorSize);
  if (!selector) return error("selector is cut short");
  if (selector->empty() || !text::isValidUTF8(*selector))
    return error("selector is not valid text");
  request.selector = std::string(*selector);
  auto count = in.bigEndian(1);
  if (!count) return error("argument count is missing");
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto size = in.bigEndian(2);
    if (!size) return error("argument length is cut short");
    if (*size > kMaxArgumentSize) return error("argument is longer than the limit");
    auto argument = in.bytes(*size);
    if (!argument) return error("argument is cut short");
    if (!text::isValidUTF8(*argument)) return error("argument is not valid UTF-8");
    request.arguments.emplace_back(*argument);
  }
  if (!in.atEnd()) return error("request has trailing bytes");
  return request;
}

Result<Message> decodeReply(Reader& in) {
  auto id = in.bigEndian(8);
  auto outcome = in.bigEndian(1);
  if (!id || !outcome) return error("reply header is cut short");
  std::string_view payload = in.remainder();
  if (!text::isValidUTF8(payload)) return error("reply is not valid UTF-8");
  switch (*outcome) {
    case 0:
      return ReplyFrame{*id, ReplyData{std::string(payload)}};
    case 1:
      return ReplyFrame{*id, ReplyError{std::string(payload)}};
    default:
      return error("reply outcome is unknown");
  }
}

}  // namespace

std::string encode(const Message& message) {
  std::string body;
  putU8(body, kProtocolVersion);
  std::visit(
      [&body](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Hello>) {
          putU8(body, static_cast<std::uint8_t>(Kind::hello));
          putNonce(body, m.nonce);
        } else if constexpr (std::is_same_v<T, Refused>) {
          putU8(body, static_cast<std::uint8_t>(Kind::refused));
        } else if constexpr (std::is_same_v<T, Busy>) {
          putU8(body, static_cast<std::uint8_t>(Kind::busy));
          putU8(body, static_cast<std::uint8_t>(m.reason));
        } else if constexpr (std::is_same_v<T, Request>) {
          putU8(body, static_cast<std::uint8_t>(Kind::request));
          putNonce(body, m.nonce);
          putBigEndian(body, m.id, 8);
          putU8(body, static_cast<std::uint8_t>(m.selector.size()));
          body += m.selector;
          putU8(body, static_cast<std::uint8_t>(m.arguments.size()));
          for (const std::string& argument : m.arguments) {
            putBigEndian(body, argument.size(), 2);
            body += argument;
          }
        } else {
          putU8(body, static_cast<std::uint8_t>(Kind::reply));
          putBigEndian(body, m.id, 8);
          if (const ReplyData* data = m.outcome.data()) {
            putU8(body, 0);
            body += data->bytes;
          } else {
            putU8(body, 1);
            body += m.outcome.refusal()->text;
          }
        }
      },
      message);
  std::string frame;
  frame.reserve(kLengthPrefixSize + body.size());
  putBigEndian(frame, body.size(), kLengthPrefixSize);
  frame += body;
  return frame;
}

std::uint32_t bodyLength(const std::array<std::uint8_t, kLengthPrefixSize>& prefix) {
  return (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
         (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
}

Result<Message> decodeBody(std::string_view body) {
  Reader in(body);
  auto version = in.bigEndian(1);
  auto kind = in.bigEndian(1);
  if (!version || !kind) return error("frame is shorter than its header");
  if (*version != kProtocolVersion) return error("unsupported protocol version");
  switch (static_cast<Kind>(*kind)) {
    case Kind::hello: {
      auto nonce = in.nonce();
      if (!nonce || !in.atEnd()) return error("hello has the wrong size");
      return Hello{*nonce};
    }
    case Kind::refused:
      if (!in.atEnd()) return error("refusal has the wrong size");
      return Refused{};
    case Kind::busy: {
      auto reason = in.bigEndian(1);
      if (!reason || !in.atEnd()) return error("busy has the wrong size");
      if (*reason < 1 || *reason > 3) return error("busy reason is unknown");
      return Busy{static_cast<BusyReason>(*reason)};
    }
    case Kind::request:
      if (body.size() > kMaxRequestBody) return error("request is longer than the limit");
      return decodeRequest(in);
    case Kind::reply:
      if (body.size() > kMaxReplyBody) return error("reply is longer than the limit");
      return decodeReply(in);
  }
  return error("unknown frame kind");
}

Result<Request> decodeRequestBody(std::string_view body) {
  Result<Message> decoded = decodeBody(body);
  if (!decoded) return decoded.error();
  return std::visit(
      [](auto&& message) -> Result<Request> {
        if constexpr (std::is_same_v<std::decay_t<decltype(message)>, Request>) {
          return std::move(message);
        } else {
          return error("a client sends only requests");
        }
      },
      std::move(decoded).value());
}

}  // namespace orvane::ipc::wire
