// SPDX-License-Identifier: Apache-2.0
// The command lines the helper runs: the port listing, the route lookup,
// the interface read (of one interface or of all), and the change command. Every tool path and
// argument the helper passes lives here, not in the operations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/command_result.h"

namespace orvane {

// The tools' absolute paths, build settings: macOS's own tools there, the
// package's tool directory on Linux. The arguments are the same everywhere.
inline constexpr std::string_view kNetworksetupPath = ORVANE_NETWORKSETUP_PATH;
inline constexpr std::string_view kRoutePath = ORVANE_ROUTE_PATH;
inline constexpr std::string_view kIfconfigPath = ORVANE_IFCONFIG_PATH;
// Where a package that ships the tools puts them; empty where the system has them.
inline constexpr std::string_view kToolDirectory = ORVANE_TOOL_DIR;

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
// ifconfig -a: every interface's configuration, a block each, under the
// name the port listing gives its device.
CommandLine allInterfacesRead();
// ifconfig <device> ether <address>; `address` in canonical MAC text.
CommandLine changeCommand(std::string_view device, std::string_view address);

// Runs the line. A tool that cannot start (status -1) on a build whose
// package ships the tools has its launch error followed by the tool
// directory, so that the text says what is missing.
CommandResult run(const CommandRunner& runner, const CommandLine& line);

// Runs the lines at once, each as `run` runs it alone, and waits for all:
// their results in the order of the lines. For lines that only read, so
// that a request waits for the slowest of them instead of their sum.
// `runner` is called from several threads at once (runCommand allows it:
// every run has its own pipe, limits and process group, and reaps only its
// own tool). A line that cannot have a thread of its own runs on this one.
std::vector<CommandResult> runTogether(const CommandRunner& runner,
                                       const std::vector<CommandLine>& lines);

}  // namespace orvane
