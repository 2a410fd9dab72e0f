// SPDX-License-Identifier: Apache-2.0
// The address change `ifconfig DEVICE ether ADDRESS` makes, with the kernel
// operations passed in so that tests can answer for the kernel. Many drivers
// refuse a new address while the link is up (EBUSY): the change then takes
// the link down, sets the address, and brings it back up only if it was up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/netlink.h"

namespace orvane::tools {

struct LinkOperations {
  std::function<NetlinkResult<LinkState>(const std::string& name)> find;
  std::function<NetlinkStatus(int index, const std::array<std::uint8_t, 6>&)> setAddress;
  std::function<NetlinkStatus(int index, bool up)> setUp;
};

// The kernel's own operations (netlink.h).
LinkOperations kernelLinkOperations();

// A failed change: the errno, and which step failed, named as the macOS
// ioctl that does it ("SIOCSIFLLADDR" for the address, "SIOCSIFFLAGS" for
// taking the link down or up).
struct ChangeFailure {
  int code = 0;
  const char* step = "SIOCSIFLLADDR";
};

StatusOf<ChangeFailure> changeLinkAddress(const std::string& name,
                                          const std::array<std::uint8_t, 6>& address,
                                          const LinkOperations& operations);

}  // namespace orvane::tools
