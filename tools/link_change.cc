// SPDX-License-Identifier: Apache-2.0
#include "tools/link_change.h"

#include <cerrno>

namespace orvane::tools {
namespace {

constexpr unsigned kUp = 0x1;  // IFF_UP

}  // namespace

LinkOperations kernelLinkOperations() { return {findLink, setLinkAddress, setLinkUp}; }

StatusOf<ChangeFailure> changeLinkAddress(const std::string& name,
                                          const std::array<std::uint8_t, 6>& address,
                                          const LinkOperations& operations) {
  auto found = operations.find(name);
  if (!found) return ChangeFailure{found.error().code};
  const LinkState& link = found.value();

  const NetlinkStatus first = operations.setAddress(link.index, address);
  if (first) return {};
  if (first.error().code != EBUSY || (link.flags & kUp) == 0) {
    return ChangeFailure{first.error().code};
  }
  // Up and busy: the driver takes a new address only while the link is down.
  if (const NetlinkStatus down = operations.setUp(link.index, false); !down) {
    return ChangeFailure{down.error().code, "SIOCSIFFLAGS"};
  }
  const NetlinkStatus second = operations.setAddress(link.index, address);
  // Back up whether or not the address took: it was up before.
  const NetlinkStatus up = operations.setUp(link.index, true);
  if (!second) return ChangeFailure{second.error().code};
  if (!up) return ChangeFailure{up.error().code, "SIOCSIFFLAGS"};
  return {};
}

}  // namespace orvane::tools
