// SPDX-License-Identifier: Apache-2.0
// discoverInterfaces: the machine's Ethernet and Wi-Fi interfaces, read from
// the port listing, the route lookup and the interface read, in the
// order clients show them (default route first, Ethernet before Wi-Fi, id).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "command/command_result.h"
#include "records/network_interface.h"

namespace orvane {

inline constexpr std::string_view kDiscoveryErrorDomain = "Orvane";
inline constexpr int kDiscoveryErrorCode = 1;

// Discovery's one failure: the port listing did not succeed. Only the
// description, the listing's output unchanged, reaches the client.
struct DiscoveryError {
  std::string domain{kDiscoveryErrorDomain};
  int code = kDiscoveryErrorCode;
  std::string localizedDescription;

  friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;
};

using DiscoveryOutcome = Result<std::vector<NetworkInterface>, DiscoveryError>;

// Runs the port listing, the route lookup and the read of every interface
// at once. A port without exactly one block of its own in that read (or
// every port, when it failed) is read alone afterwards, and the route looked
// up again when that read does not agree with the listing (a port was named
// meanwhile). An empty list is a success.
DiscoveryOutcome discoverInterfaces(const CommandRunner& runner);

}  // namespace orvane
