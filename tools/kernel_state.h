// SPDX-License-Identifier: Apache-2.0
// Plain values of what the kernel reports about links, addresses and routes,
// as the tool stand-ins read them over netlink. Shared by the netlink queries
// and the pure formatters, so the formatters can be tested without a kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::tools {

using LinkLayerAddress = std::vector<std::uint8_t>;

struct LinkState {
  int index = 0;
  std::string name;
  unsigned short type = 0;  // ARPHRD_*
  unsigned flags = 0;       // IFF_* as the kernel reports them, IFF_LOWER_UP included
  unsigned mtu = 0;
  std::uint8_t operstate = 0;  // IF_OPER_*
  LinkLayerAddress address;
  LinkLayerAddress permanentAddress;  // empty when the kernel knows none
  std::string alias;
  std::vector<std::string> alternativeNames;  // IFLA_ALT_IFNAME, in the kernel's order
};

struct AddressState {
  int family = 0;                     // AF_INET or AF_INET6
  std::vector<std::uint8_t> address;  // IFA_ADDRESS (the peer on point-to-point links)
  std::vector<std::uint8_t> local;    // IFA_LOCAL; empty when the kernel sent none
  std::vector<std::uint8_t> broadcast;
  std::uint8_t prefixLength = 0;
  std::uint8_t scope = 0;  // RT_SCOPE_*
};

// What the port listing knows of a link besides its netlink state (sysfs and
// the sandbox's record).
struct LinkFacts {
  bool wireless = false;   // sysfs wireless/ or phy80211
  bool hasDevice = false;  // sysfs device: backed by hardware, not a virtual link
  bool removable = false;  // on a USB bus: not built in
  LinkLayerAddress recordedPermanentAddress;  // scripts/sandbox's record; empty when none
};

// The routing table entry that matched an IPv4 lookup.
struct RouteState {
  std::uint8_t destinationLength = 0;
  std::vector<std::uint8_t> destination;  // empty for the default route
  std::vector<std::uint8_t> gateway;      // empty for a directly connected route
  std::string interface;                  // name of the output link; empty when none
  unsigned interfaceMtu = 0;
  std::uint8_t protocol = 0;  // RTPROT_*
  std::uint8_t type = 0;      // RTN_*
};

}  // namespace orvane::tools
