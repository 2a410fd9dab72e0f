// SPDX-License-Identifier: Apache-2.0
#include "command/tool_commands.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace orvane {

CommandLine portListing() { return {std::string(kNetworksetupPath), {"-listallhardwareports"}}; }

CommandLine routeLookup() { return {std::string(kRoutePath), {"-n", "get", "1.1.1.1"}}; }

CommandLine interfaceRead(std::string_view device) {
  return {std::string(kIfconfigPath), {std::string(device)}};
}

CommandLine allInterfacesRead() { return {std::string(kIfconfigPath), {"-a"}}; }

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

std::vector<CommandResult> runTogether(const CommandRunner& runner,
                                       const std::vector<CommandLine>& lines) {
  std::vector<CommandResult> results(lines.size());
  // What a line threw (memory ran out), for this thread to throw once every
  // line has ended, as a run alone would have thrown it to the caller.
  std::vector<std::exception_ptr> thrown(lines.size());
  const auto runLine = [&](std::size_t i) {
    try {
      results[i] = run(runner, lines[i]);
    } catch (...) {
      thrown[i] = std::current_exception();
    }
  };
  // The first line runs on this thread, the others on threads of their own;
  // each writes only its own result.
  std::vector<std::optional<std::thread>> others(lines.size());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    try {
      others[i].emplace(runLine, i);
    } catch (const std::system_error&) {
      // No thread to be had: this line runs here, after the first.
    }
  }
  if (!lines.empty()) runLine(0);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (others[i]) {
      others[i]->join();
    } else {
      runLine(i);
    }
  }
  for (const std::exception_ptr& failure : thrown) {
    if (failure) std::rethrow_exception(failure);
  }
  return results;
}

}  // namespace orvane
