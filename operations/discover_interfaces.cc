// SPDX-License-Identifier: Apache-2.0
#include "operations/discover_interfaces.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "command/tool_commands.h"
#include "core/mac_address.h"
#include "parsing/default_route.h"
#include "parsing/hardware_ports.h"
#include "parsing/interface_status.h"

namespace orvane {
namespace {

// Default route first, then Ethernet before Wi-Fi, then id by code units
// (so "en10" < "en2"). Callers sort stably, keeping listing order for ties.
bool comesBefore(const NetworkInterface& a, const NetworkInterface& b) {
  if (a.defaultRoute != b.defaultRoute) return a.defaultRoute;
  if (a.wifi != b.wifi) return !a.wifi;
  return a.id < b.id;
}

// The record of one listed port, or nothing when its interface read shows no
// acceptable current address.
std::optional<NetworkInterface> readInterface(const CommandRunner& runner,
                                              const MACCore::Port& port,
                                              const std::optional<std::string>& routeInterface) {
  const CommandResult read = run(runner, interfaceRead(port.device));
  const std::string& configuration = read.output;
  const std::optional<std::string> ether = interfaceValue("ether", configuration);
  if (!ether) return std::nullopt;
  std::optional<std::string> current = normalizeMAC(*ether);
  if (!current || !isValidUnicastMAC(*current)) return std::nullopt;
  return NetworkInterface{
      .id = port.device,
      .name = port.name,
      .wifi = port.wifi,
      .hardwareMAC = port.hardware,
      .currentMAC = std::move(*current),
      .connected = isLinkActive(configuration),
      .ipv4 = interfaceValue("inet", configuration),
      .defaultRoute = routeInterface.has_value() && *routeInterface == port.device,
  };
}

}  // namespace

DiscoveryOutcome discoverInterfaces(const CommandRunner& runner) {
  CommandResult listing = run(runner, portListing());
  if (listing.status != 0) {
    return DiscoveryError{.localizedDescription = std::move(listing.output)};
  }
  const std::optional<std::string> routeInterface =
      defaultRouteInterface(run(runner, routeLookup()).output);

  std::vector<NetworkInterface> interfaces;
  for (const MACCore::Port& port : parseHardwarePorts(listing.output)) {
    if (auto record = readInterface(runner, port, routeInterface)) {
      interfaces.push_back(std::move(*record));
    }
  }
  std::stable_sort(interfaces.begin(), interfaces.end(), comesBefore);
  return interfaces;
}

}  // namespace orvane
