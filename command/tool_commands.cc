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
  return runner(line.path, line.arguments);
}

}  // namespace orvane
