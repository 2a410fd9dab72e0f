// runCommand: runs one tool by absolute path with an argument vector (no
// shell), collects everything it writes to standard output and standard
// error as one text, and waits for it. Never fails: a tool that cannot start
// gives status -1 and the reason as output.
#pragma once

#include <string>
#include <vector>

#include "command/command_result.h"

namespace orvane {

// The tool inherits the environment, the working directory and standard
// input, and no other descriptor of the caller. A tool ended by a signal
// reports the signal number as its status.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace orvane
