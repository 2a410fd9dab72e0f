// SPDX-License-Identifier: Apache-2.0
// The kernel queries and the one change the tool stand-ins make, over
// rtnetlink (the messages in netlink_message.h). Every call opens its own
// socket and reports failure as an errno value, never by exception.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kernel_state.h"
#include "tools/netlink_message.h"

namespace orvane::tools {

// Every link of the network namespace, in index order.
NetlinkResult<std::vector<LinkState>> listLinks();

// One link by name; ENODEV when there is none.
NetlinkResult<LinkState> findLink(const std::string& name);

// The addresses (IPv4 and IPv6) of the link with index `linkIndex`, in the
// kernel's order.
NetlinkResult<std::vector<AddressState>> listAddresses(int linkIndex);

// Sets the link-layer address of the link with index `linkIndex` (RTM_SETLINK).
NetlinkStatus setLinkAddress(int linkIndex, const std::array<std::uint8_t, 6>& address);

// Gives the link with index `linkIndex` the alternative name `name`
// (RTM_NEWLINKPROP, IFLA_ALT_IFNAME); EEXIST when a link already has it.
NetlinkStatus addAlternativeName(int linkIndex, const std::string& name);

// Brings the link with index `linkIndex` up or down (IFF_UP).
NetlinkStatus setLinkUp(int linkIndex, bool up);

// The routing table entry the kernel would use to reach `destination`
// (RTM_GETROUTE with RTM_F_FIB_MATCH), with its output link's name (its en<N>
// name when it has one) and MTU.
NetlinkResult<RouteState> lookupRoute(const std::array<std::uint8_t, 4>& destination);

}  // namespace orvane::tools
