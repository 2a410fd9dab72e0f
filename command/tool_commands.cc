// SPDX-License-Identifier: Apache-2.0
#include "command/tool_commands.h"

namespace orvane {

CommandLine portListing() { return {std::string(kNetworksetupPath), {"-listallhardwareports"}}; }

CommandLine routeLookup() { return {std::string(kRoutePath), {"-n", "get", "1.1.1.1"}}; }

CommandLine interfaceRead(std::string_view device) {
  return {std::string(kIfconfigPath), {std::string(device)}};
}

CommandLine changeCommand(std::string_view device, std::string_view address) {
  return {std::string(kIfconfigPath), {std::string(device), "ether", std::string(address)}};
}

CommandResult run(const CommandRunner& runner, const CommandLine& line) {
  CommandResult result = runner(line.path, line.arguments);
  if (result.status == -1 && !kToolDirectory.empty()) {
    result.output += " (the orvane package installs its network tools in ";
    result.output += kToolDirectory;
    result.output += "; reinstall it)";
  }
  return result;
}

}  // namespace orvane
