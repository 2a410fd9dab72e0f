// SPDX-License-Identifier: Apache-2.0
#include "operations/discover_interfaces.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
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

// The record of one listed port from its configuration text, or nothing when
// it shows no acceptable current address.
std::optional<NetworkInterface> interfaceRecord(const MACCore::Port& port,
                                                std::string_view configuration,
                                                const std::optional<std::string>& routeInterface) {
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

// Each block of the read of every interface by name, and how many blocks
// carry that name.
struct NamedBlock {
  std::string_view configuration;
  int count = 0;
};

std::map<std::string_view, NamedBlock> blocksByName(const CommandResult& allInterfaces) {
  std::map<std::string_view, NamedBlock> blocks;
  if (allInterfaces.status != 0) return blocks;
  for (const InterfaceBlock& block : splitInterfaceBlocks(allInterfaces.output)) {
    NamedBlock& named = blocks[block.name];
    named.configuration = block.configuration;
    ++named.count;
  }
  return blocks;
}

}  // namespace

DiscoveryOutcome discoverInterfaces(const CommandRunner& runner) {
  // All three at once: each only reads, except that the listing gives a port
  // its name the first time it sees it, a name the other two print. So their
  // answers are taken only where they agree with the listing (below).
  std::vector<CommandResult> reads =
      runTogether(runner, {portListing(), routeLookup(), allInterfacesRead()});
  CommandResult& listing = reads[0];
  if (listing.status != 0) {
    return DiscoveryError{.localizedDescription = std::move(listing.output)};
  }
  const std::vector<MACCore::Port> ports = parseHardwarePorts(listing.output);
  std::optional<std::string> routeInterface = defaultRouteInterface(reads[1].output);
  const std::map<std::string_view, NamedBlock> blocks = blocksByName(reads[2]);

  // A port named while the other two ran shows in the read of every
  // interface either without a block of its new name (read before) or with
  // it, its old name gone (read after), where a route lookup made before
  // would still print the old name. So the route lookup stands only when
  // every port has exactly one block and so has the route's interface (any
  // block); else it is made again, now that the listing has ended.
  const bool agree = reads[2].status == 0 &&
                     std::all_of(ports.begin(), ports.end(),
                                 [&](const MACCore::Port& port) {
                                   const auto found = blocks.find(port.device);
                                   return found != blocks.end() && found->second.count == 1;
                                 }) &&
                     (!routeInterface || blocks.find(*routeInterface) != blocks.end());
  if (!agree && !ports.empty()) {
    routeInterface = defaultRouteInterface(run(runner, routeLookup()).output);
  }

  // A port with exactly one block is read from it. The others (the read of
  // every interface failed, or has no block or several by the port's name)
  // are read alone, one after another: a rare case, and one that may
  // concern many ports (an output past the cap), which are not all started
  // at once.
  std::vector<NetworkInterface> interfaces;
  for (const MACCore::Port& port : ports) {
    const auto found = blocks.find(port.device);
    std::optional<NetworkInterface> record;
    if (found != blocks.end() && found->second.count == 1) {
      record = interfaceRecord(port, found->second.configuration, routeInterface);
    } else {
      record =
          interfaceRecord(port, run(runner, interfaceRead(port.device)).output, routeInterface);
    }
    if (record) interfaces.push_back(std::move(*record));
  }
  std::stable_sort(interfaces.begin(), interfaces.end(), comesBefore);
  return interfaces;
}

}  // namespace orvane
