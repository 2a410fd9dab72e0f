// The four command lines the helper runs: the port listing, the route lookup,
// the interface read and the change command. Every tool path and argument
// the helper passes lives here, not in the operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/command_result.h"

namespace orvane {

inline constexpr std::string_view kNetworksetupPath = "/usr/sbin/networksetup";
inline constexpr std::string_view kRoutePath = "/sbin/route";
inline constexpr std::string_view kIfconfigPath = "/sbin/ifconfig";

struct CommandLine {
  std::string path;
  std::vector<std::string> arguments;

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// networksetup -listallhardwareports
CommandLine portListing();
// route -n get 1.1.1.1: the route to a public address names the interface
// that carries the default route.
CommandLine routeLookup();
// ifconfig <device>
CommandLine interfaceRead(std::string_view device);
// ifconfig <device> ether <address>; `address` in canonical MAC text.
CommandLine changeCommand(std::string_view device, std::string_view address);

CommandResult run(const CommandRunner& runner, const CommandLine& line);

}  // namespace orvane
