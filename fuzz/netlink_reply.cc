// SPDX-License-Identifier: Apache-2.0
// The tool stand-ins' reading of the kernel's netlink replies: a datagram of
// messages read as the links, addresses and route they hold. Besides not
// reading outside the bytes, what is read must come from them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/netlink_message.h"

namespace {

using orvane::tools::NetlinkBytes;

bool within(const std::vector<std::uint8_t>& part, NetlinkBytes whole) {
  return part.size() <= whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const NetlinkBytes datagram(data, size);
  // The sequence and port the replies must name: the input's first bytes
  // say them as often as not, so both paths are reached.
  std::uint32_t sequence = 0;
  std::uint32_t port = 0;
  if (size >= 16) {
    std::memcpy(&sequence, data + 8, sizeof sequence);
    std::memcpy(&port, data + 12, sizeof port);
  }

  std::vector<orvane::tools::LinkState> links;
  std::vector<orvane::tools::AddressState> addresses;
  orvane::tools::RouteReply route;
  std::size_t messages = 0;
  const auto read = orvane::tools::readReplies(
      datagram, sequence, port, [&](std::uint16_t type, NetlinkBytes payload) {
        ++messages;
        FUZZ_CHECK(payload.data() >= data && payload.data() + payload.size() <= data + size);
        if (const int error = orvane::tools::readLink(type, payload, links)) return error;
        if (const int error = orvane::tools::readAddress(type, payload, 1, addresses)) return error;
        return orvane::tools::readRoute(type, payload, route);
      });
  if (!read) FUZZ_CHECK(read.error().code != 0);
  FUZZ_CHECK(links.size() + addresses.size() <= messages);
  for (const auto& link : links) {
    FUZZ_CHECK(link.name.find('\0') == std::string::npos);
    FUZZ_CHECK(within(link.address, datagram) && within(link.permanentAddress, datagram));
    for (const std::string& name : link.alternativeNames) {
      FUZZ_CHECK(name.find('\0') == std::string::npos);
    }
  }
  for (const auto& address : addresses) {
    FUZZ_CHECK(within(address.address, datagram) && within(address.local, datagram));
  }
  return 0;
}
