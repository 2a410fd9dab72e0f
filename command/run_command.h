// SPDX-License-Identifier: Apache-2.0
// runCommand: runs one tool by absolute path with an argument vector (no
// shell), collects everything it writes to standard output and standard
// error as one text, and waits for it. Never fails: a tool that cannot start
// gives status -1 and the reason as output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/command_result.h"

namespace orvane {

// The tool inherits the environment, the working directory and standard
// input, and no other descriptor of the caller. A tool ended by a signal
// reports the signal number as its status.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments);

// Whom the tools run as: a user and group other than root, in no
// supplementary group, with only `capabilities` (a mask of capability
// numbers) kept across the exec as ambient capabilities, and no new
// privileges. The caller must hold CAP_SETUID, CAP_SETGID and those
// capabilities; a tool it cannot start so fails to start (status -1).
struct ToolIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::uint64_t capabilities = 0;
};

// Sets whom every later runCommand starts its tools as; nullopt (the
// default): as the caller itself. The helper sets it once at start, before
// it runs any tool; it is not for changing while tools run.
void runToolsAs(std::optional<ToolIdentity> identity);

}  // namespace orvane
