// SPDX-License-Identifier: Apache-2.0
#include "tools/link_change.h"

#include <cerrno>

namespace orvane::tools {
namespace {

constexpr unsigned kUp = 0x1;  // IFF_UP

const NetlinkError* failed(const NetlinkResult<std::monostate>& result) {
  return std::get_if<NetlinkError>(&result);
}

}  // namespace

LinkOperations kernelLinkOperations() { return {findLink, setLinkAddress, setLinkUp}; }

std::variant<std::monostate, ChangeFailure> changeLinkAddress(
    const std::string& name, const std::array<std::uint8_t, 6>& address,
    const LinkOperations& operations) {
  auto found = operations.find(name);
  if (auto* error = std::get_if<NetlinkError>(&found)) return ChangeFailure{error->code};
  const LinkState& link = std::get<LinkState>(found);

  const auto first = operations.setAddress(link.index, address);
  if (!failed(first)) return std::monostate{};
  if (failed(first)->code != EBUSY || (link.flags & kUp) == 0) {
    return ChangeFailure{failed(first)->code};
  }
  // Up and busy: the driver takes a new address only while the link is down.
  if (const auto down = operations.setUp(link.index, false); failed(down)) {
    return ChangeFailure{failed(down)->code, "SIOCSIFFLAGS"};
  }
  const auto second = operations.setAddress(link.index, address);
  // Back up whether or not the address took: it was up before.
  const auto up = operations.setUp(link.index, true);
  if (failed(second)) return ChangeFailure{failed(second)->code};
  if (failed(up)) return ChangeFailure{failed(up)->code, "SIOCSIFFLAGS"};
  return std::monostate{};
}

}  // namespace orvane::tools
