// SPDX-License-Identifier: Apache-2.0
#include "tools/netlink_message.h"

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace orvane::tools {

// --- Requests

std::uint32_t NetlinkRequest::length() const {
  nlmsghdr header;
  std::memcpy(&header, buffer_.data(), sizeof header);
  return header.nlmsg_len;
}

void NetlinkRequest::setLength(std::uint32_t length) {
  std::memcpy(buffer_.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
}

void NetlinkRequest::setSequence(std::uint32_t sequence) {
  std::memcpy(buffer_.data() + offsetof(nlmsghdr, nlmsg_seq), &sequence, sizeof sequence);
}

bool NetlinkRequest::reserve(std::size_t size, std::size_t& at) {
  at = length();
  if (tooLarge_ || size > kCapacity - at || NLMSG_ALIGN(at + size) > kCapacity) {
    tooLarge_ = true;
    return false;
  }
  // The padding stays zero: the buffer starts zeroed and is written only
  // past its length.
  setLength(static_cast<std::uint32_t>(NLMSG_ALIGN(at + size)));
  return true;
}

void NetlinkRequest::append(const void* data, std::size_t size) {
  std::size_t at = 0;
  if (reserve(size, at) && size != 0) std::memcpy(buffer_.data() + at, data, size);
}

void NetlinkRequest::putAttribute(std::uint16_t type, NetlinkBytes payload, bool terminated) {
  const std::size_t payloadSize = payload.size() + (terminated ? 1 : 0);
  std::size_t at = 0;
  if (payloadSize > UINT16_MAX - NLA_HDRLEN) {
    tooLarge_ = true;
    return;
  }
  if (!reserve(NLA_HDRLEN + payloadSize, at)) return;
  const nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + payloadSize), type};
  std::memcpy(buffer_.data() + at, &header, sizeof header);
  // A string's terminating NUL is the zero already there.
  if (!payload.empty())
    std::memcpy(buffer_.data() + at + NLA_HDRLEN, payload.data(), payload.size());
}

void NetlinkRequest::putBytes(std::uint16_t type, NetlinkBytes payload) {
  putAttribute(type, payload, false);
}

void NetlinkRequest::putString(std::uint16_t type, std::string_view text) {
  putAttribute(type, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true);
}

std::size_t NetlinkRequest::beginNested(std::uint16_t type) {
  const std::size_t start = length();
  const nlattr header{NLA_HDRLEN, static_cast<std::uint16_t>(type | NLA_F_NESTED)};
  append(&header, sizeof header);
  return start;
}

void NetlinkRequest::endNested(std::size_t start) {
  if (tooLarge_) return;
  const std::size_t size = length() - start;
  if (size > UINT16_MAX) {
    tooLarge_ = true;
    return;
  }
  const auto nestedLength = static_cast<std::uint16_t>(size);
  std::memcpy(buffer_.data() + start + offsetof(nlattr, nla_len), &nestedLength,
              sizeof nestedLength);
}

// --- Replies

namespace detail {

NetlinkResult<NextMessage> nextMessage(NetlinkBytes bytes, std::uint32_t sequence,
                                       std::uint32_t portId) {
  NextMessage message;
  if (bytes.size() < sizeof(nlmsghdr)) return NetlinkError{EBADMSG};
  std::memcpy(&message.header, bytes.data(), sizeof message.header);
  const std::uint32_t length = message.header.nlmsg_len;
  if (length < sizeof(nlmsghdr) || length > bytes.size()) return NetlinkError{EBADMSG};
  // A message of the kernel's names this request and socket (a zero means
  // "not said", as in a notification).
  if ((message.header.nlmsg_seq != 0 && message.header.nlmsg_seq != sequence) ||
      (message.header.nlmsg_pid != 0 && message.header.nlmsg_pid != portId)) {
    return NetlinkError{ESRCH};
  }
  // A dump the kernel found changing under it: the caller does not get a
  // half-old, half-new listing.
  if ((message.header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) return NetlinkError{EINTR};
  message.payload = bytes.subspan(NLMSG_HDRLEN, length - NLMSG_HDRLEN);
  message.length = std::min<std::size_t>(NLMSG_ALIGN(length), bytes.size());
  return message;
}

NetlinkResult<bool> controlEnds(const NextMessage& message) {
  switch (message.header.nlmsg_type) {
    case NLMSG_DONE: {
      // A dump that failed part way (a link too large for the kernel's
      // buffer, say) ends with the errno here: the part read before it is
      // not the whole listing.
      int error = 0;
      if (message.payload.size() >= sizeof error) {
        std::memcpy(&error, message.payload.data(), sizeof error);
      }
      if (error < 0 && error != INT_MIN) return NetlinkError{-error};
      return true;
    }
    case NLMSG_ERROR: {
      nlmsgerr error;
      if (message.payload.size() < sizeof error) return NetlinkError{EBADMSG};
      std::memcpy(&error, message.payload.data(), sizeof error);
      if (error.error == 0) return true;  // the acknowledgement
      // The kernel sends a negative errno; a positive one is taken as it is.
      if (error.error == INT_MIN) return NetlinkError{EBADMSG};
      return NetlinkError{error.error < 0 ? -error.error : error.error};
    }
    default:  // NLMSG_NOOP, NLMSG_OVERRUN and types not yet defined
      return false;
  }
}

}  // namespace detail

namespace {

// The payloads of the attributes numbered up to Max; the last of a type
// when one comes twice; empty when absent.
template <int Max>
struct AttributeTable {
  std::array<NetlinkBytes, Max + 1> at{};
  std::array<bool, Max + 1> present{};

  bool read(NetlinkBytes bytes) {
    return forEachAttribute(bytes, [this](const NetlinkAttribute& attribute) {
      if (attribute.type <= Max) {
        at[attribute.type] = attribute.payload;
        present[attribute.type] = true;
      }
    });
  }
};

template <typename FamilyHeader>
bool readFamilyHeader(NetlinkBytes payload, FamilyHeader& header, NetlinkBytes& attributes) {
  if (payload.size() < sizeof header) return false;
  std::memcpy(&header, payload.data(), sizeof header);
  attributes = payload.subspan(std::min<std::size_t>(NLMSG_ALIGN(sizeof header), payload.size()));
  return true;
}

std::vector<std::uint8_t> bytesOf(NetlinkBytes payload) { return {payload.begin(), payload.end()}; }

// Up to the first NUL, if any.
std::string stringOf(NetlinkBytes payload) {
  const auto end = std::find(payload.begin(), payload.end(), std::uint8_t{0});
  return {payload.begin(), end};
}

template <typename T>
T scalarOf(NetlinkBytes payload, T fallback) {
  if (payload.size() < sizeof(T)) return fallback;
  T value;
  std::memcpy(&value, payload.data(), sizeof(T));
  return value;
}

}  // namespace

int readLink(std::uint16_t type, NetlinkBytes payload, std::vector<LinkState>& out) {
  if (type != RTM_NEWLINK) return 0;
  ifinfomsg info;
  NetlinkBytes attributes;
  if (!readFamilyHeader(payload, info, attributes)) return EBADMSG;
  AttributeTable<IFLA_MAX> table;
  if (!table.read(attributes)) return EBADMSG;
  LinkState link;
  link.index = info.ifi_index;
  link.type = info.ifi_type;
  link.flags = info.ifi_flags;
  link.name = stringOf(table.at[IFLA_IFNAME]);
  link.mtu = scalarOf<std::uint32_t>(table.at[IFLA_MTU], 0);
  link.operstate = scalarOf<std::uint8_t>(table.at[IFLA_OPERSTATE], IF_OPER_UNKNOWN);
  link.address = bytesOf(table.at[IFLA_ADDRESS]);
  link.permanentAddress = bytesOf(table.at[IFLA_PERM_ADDRESS]);
  link.alias = stringOf(table.at[IFLA_IFALIAS]);
  if (table.present[IFLA_PROP_LIST]) {
    const bool wellFormed =
        forEachAttribute(table.at[IFLA_PROP_LIST], [&link](const NetlinkAttribute& property) {
          if (property.type == IFLA_ALT_IFNAME) {
            link.alternativeNames.push_back(stringOf(property.payload));
          }
        });
    if (!wellFormed) return EBADMSG;
  }
  out.push_back(std::move(link));
  return 0;
}

int readAddress(std::uint16_t type, NetlinkBytes payload, int linkIndex,
                std::vector<AddressState>& out) {
  if (type != RTM_NEWADDR) return 0;
  ifaddrmsg info;
  NetlinkBytes attributes;
  if (!readFamilyHeader(payload, info, attributes)) return EBADMSG;
  AttributeTable<IFA_MAX> table;
  if (!table.read(attributes)) return EBADMSG;
  if (static_cast<int>(info.ifa_index) != linkIndex) return 0;
  AddressState address;
  address.family = info.ifa_family;
  address.prefixLength = info.ifa_prefixlen;
  address.scope = info.ifa_scope;
  address.address = bytesOf(table.at[IFA_ADDRESS]);
  address.local = bytesOf(table.at[IFA_LOCAL]);
  address.broadcast = bytesOf(table.at[IFA_BROADCAST]);
  out.push_back(std::move(address));
  return 0;
}

int readRoute(std::uint16_t type, NetlinkBytes payload, RouteReply& out) {
  if (type != RTM_NEWROUTE) return 0;
  rtmsg info;
  NetlinkBytes attributes;
  if (!readFamilyHeader(payload, info, attributes)) return EBADMSG;
  AttributeTable<RTA_MAX> table;
  if (!table.read(attributes)) return EBADMSG;
  out.found = true;
  out.route.destinationLength = info.rtm_dst_len;
  out.route.protocol = info.rtm_protocol;
  out.route.type = info.rtm_type;
  out.route.destination = bytesOf(table.at[RTA_DST]);
  out.route.gateway = bytesOf(table.at[RTA_GATEWAY]);
  out.outputIndex = static_cast<int>(scalarOf<std::uint32_t>(table.at[RTA_OIF], 0));

  // A multipath route: its first next hop, as a Mac shows one. A next hop
  // is an rtnexthop, its length covering the attributes that follow it.
  const NetlinkBytes multipath = table.at[RTA_MULTIPATH];
  if (out.outputIndex == 0 && multipath.size() >= sizeof(rtnexthop)) {
    rtnexthop hop;
    std::memcpy(&hop, multipath.data(), sizeof hop);
    if (hop.rtnh_len < sizeof hop || hop.rtnh_len > multipath.size()) return EBADMSG;
    out.outputIndex = hop.rtnh_ifindex;
    const std::size_t start = std::min<std::size_t>(RTNH_ALIGN(sizeof hop), hop.rtnh_len);
    const NetlinkBytes hopAttributes = multipath.subspan(start, hop.rtnh_len - start);
    const bool wellFormed =
        forEachAttribute(hopAttributes, [&out](const NetlinkAttribute& attribute) {
          if (attribute.type == RTA_GATEWAY) out.route.gateway = bytesOf(attribute.payload);
        });
    if (!wellFormed) return EBADMSG;
  }
  return 0;
}

}  // namespace orvane::tools
