// SPDX-License-Identifier: Apache-2.0
// CommandResult: the status and combined output of one tool run, and the
// shape of a command runner that operations take as a parameter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane {

struct CommandResult {
  std::int32_t status = -1;  // the termination status; -1 when the tool could not start
  std::string output;        // standard output and error, UTF-8 (ill-formed bytes repaired)

  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

// Runs an executable (absolute path) with an argument vector; never fails.
// The seam between the operations and the system: the helper passes
// runCommand, tests a scripted runner. The tool paths it is given live in
// command/tool_commands.h and name the macOS tools themselves.
using CommandRunner = std::function<CommandResult(const std::string& path,
                                                  const std::vector<std::string>& arguments)>;

}  // namespace orvane
