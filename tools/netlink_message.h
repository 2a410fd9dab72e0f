// SPDX-License-Identifier: Apache-2.0
// Netlink messages without a socket: a request's bytes, and the replies'
// bytes read back into the kernel state of kernel_state.h. Pure, so that any
// bytes can be fed to the readers (tests, fuzzing); netlink.cc does the
// socket. Every length is checked against the bytes that are there: a reply
// never makes a reader look past its datagram.
#pragma once

#include <linux/netlink.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/status.h"
#include "tools/kernel_state.h"

namespace orvane::tools {

// A failed request: the errno the kernel (or the socket layer) reported, or
// EBADMSG for a reply that is not well formed.
struct NetlinkError {
  int code = 0;
};

template <typename T>
using NetlinkResult = Result<T, NetlinkError>;
// A change: done, or the errno that refused it.
using NetlinkStatus = StatusOf<NetlinkError>;

using NetlinkBytes = std::span<const std::uint8_t>;

// One request: the netlink header, the family's header, then attributes,
// each aligned as the kernel expects. The tools' requests are a few dozen
// bytes; one that would not fit is marked too large and never sent.
class NetlinkRequest {
 public:
  template <typename FamilyHeader>
  NetlinkRequest(std::uint16_t type, std::uint16_t flags, const FamilyHeader& family) {
    static_assert(std::is_trivially_copyable_v<FamilyHeader>);
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_HDRLEN;
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    std::memcpy(buffer_.data(), &header, sizeof header);
    append(&family, sizeof family);
  }

  void putBytes(std::uint16_t type, NetlinkBytes payload);
  // The string and its terminating NUL, as the kernel reads names.
  void putString(std::uint16_t type, std::string_view text);
  // A nested attribute: its attributes are the ones put until endNested
  // with what beginNested returned.
  std::size_t beginNested(std::uint16_t type);
  void endNested(std::size_t start);

  void setSequence(std::uint32_t sequence);
  bool tooLarge() const { return tooLarge_; }
  NetlinkBytes bytes() const { return {buffer_.data(), length()}; }

 private:
  std::uint32_t length() const;
  void setLength(std::uint32_t length);
  // Makes room for `size` bytes (and their padding) at the end: false,
  // and the request too large, when there is none.
  bool reserve(std::size_t size, std::size_t& at);
  void append(const void* data, std::size_t size);
  void putAttribute(std::uint16_t type, NetlinkBytes payload, bool terminated);

  static constexpr std::size_t kCapacity = 512;
  alignas(nlmsghdr) std::array<std::uint8_t, kCapacity> buffer_{};
  bool tooLarge_ = false;
};

struct NetlinkAttribute {
  std::uint16_t type = 0;  // without the NLA_F_NESTED and byte order bits
  NetlinkBytes payload;
};

// The attributes in `bytes`, in order. At most NLA_ALIGNTO - 1 bytes after
// the last one are padding; anything else that is not a whole attribute
// (a length below the attribute header or past the end) makes the list
// malformed: `visit` has then seen the attributes before it, and the answer
// is false.
template <typename Visit>
bool forEachAttribute(NetlinkBytes bytes, Visit&& visit) {
  while (bytes.size() >= NLA_HDRLEN) {
    nlattr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.nla_len < NLA_HDRLEN || header.nla_len > bytes.size()) return false;
    visit(NetlinkAttribute{static_cast<std::uint16_t>(header.nla_type & NLA_TYPE_MASK),
                           bytes.subspan(NLA_HDRLEN, header.nla_len - NLA_HDRLEN)});
    bytes = bytes.subspan(std::min<std::size_t>(NLA_ALIGN(header.nla_len), bytes.size()));
  }
  return true;
}

// What a datagram of replies says about the exchange.
enum class ReplyProgress {
  more,   // every message read; the exchange goes on
  ended,  // NLMSG_DONE, or an acknowledgement without error
};

// Reads one datagram of replies to the request numbered `sequence` from the
// socket bound to `portId`, passing each message of a family type (not a
// control message) to `visit` with its type and payload; a non-zero answer
// from `visit` is an errno that ends the exchange. The errors: the kernel's
// own (NLMSG_ERROR, or a dump's NLMSG_DONE that carries one), EBADMSG for a message that is not
// whole or an error message too short, ESRCH for a reply to another request or socket, EINTR for a
// dump the kernel marked inconsistent (a link changed during it).
template <typename Visit>
NetlinkResult<ReplyProgress> readReplies(NetlinkBytes datagram, std::uint32_t sequence,
                                         std::uint32_t portId, Visit&& visit);

// The family messages' readers. Each keeps what it reads in `out` and
// answers 0, or EBADMSG when the message is malformed. A message of
// another type is passed over.
int readLink(std::uint16_t type, NetlinkBytes payload, std::vector<LinkState>& out);
// Only the addresses of the link with index `linkIndex` are kept.
int readAddress(std::uint16_t type, NetlinkBytes payload, int linkIndex,
                std::vector<AddressState>& out);
struct RouteReply {
  bool found = false;
  RouteState route;
  int outputIndex = 0;  // 0 when the route names no output link
};
int readRoute(std::uint16_t type, NetlinkBytes payload, RouteReply& out);

// --- What follows is readReplies' own.

namespace detail {
// One message's header and payload, or why the bytes hold none.
struct NextMessage {
  nlmsghdr header{};
  NetlinkBytes payload;
  std::size_t length = 0;  // aligned: where the next message starts
};
NetlinkResult<NextMessage> nextMessage(NetlinkBytes bytes, std::uint32_t sequence,
                                       std::uint32_t portId);
// A control message (type below NLMSG_MIN_TYPE): whether it ends the
// exchange, or its error.
NetlinkResult<bool> controlEnds(const NextMessage& message);
}  // namespace detail

template <typename Visit>
NetlinkResult<ReplyProgress> readReplies(NetlinkBytes datagram, std::uint32_t sequence,
                                         std::uint32_t portId, Visit&& visit) {
  while (!datagram.empty()) {
    NetlinkResult<detail::NextMessage> next = detail::nextMessage(datagram, sequence, portId);
    if (!next) return next.error();
    const detail::NextMessage& message = next.value();
    if (message.header.nlmsg_type < NLMSG_MIN_TYPE) {
      NetlinkResult<bool> ends = detail::controlEnds(message);
      if (!ends) return ends.error();
      if (ends.value()) return ReplyProgress::ended;
    } else if (const int error = visit(message.header.nlmsg_type, message.payload); error != 0) {
      return NetlinkError{error};
    }
    datagram = datagram.subspan(message.length);
  }
  return ReplyProgress::more;
}

}  // namespace orvane::tools
