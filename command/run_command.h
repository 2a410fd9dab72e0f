// SPDX-License-Identifier: Apache-2.0
// runCommand: runs one tool by absolute path with an argument vector (no
// shell), collects everything it writes to standard output and standard
// error as one text, and waits for it. Never fails: a tool that cannot start
// or does not end by itself gives status -1 and the reason as output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/command_result.h"

namespace orvane {

// How long one tool run may take and how much it may write.
struct ToolLimits {
  std::chrono::milliseconds deadline;
  std::size_t outputLimit;  // bytes
};

// The build's limits (ORVANE_TOOL_DEADLINE_SECONDS, ORVANE_TOOL_OUTPUT_LIMIT).
ToolLimits buildToolLimits();

// The tool inherits the environment, the working directory and standard
// input, and no other descriptor of the caller; it leads a process group of
// its own. Runs within buildToolLimits().
//
// A run that does not end as an ordinary exit is a failure of the tool,
// status -1 like a tool that cannot start, with the cause as the output
// ("PATH: timed out after 10 s", "PATH: wrote more than N bytes", "PATH:
// killed by signal SIGSEGV"): what it wrote is dropped, never read as if the
// tool had finished. Past the deadline or the cap the tool's process group
// is killed and the tool reaped before this returns.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments);
// The same within `limits`; for tests.
CommandResult runCommandWithin(const std::string& path, const std::vector<std::string>& arguments,
                               const ToolLimits& limits);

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

// The signals whose action the caller changed from the default (ignored, or
// caught by a handler of its own). Each tool's child sets exactly these back
// to the default before the exec, one system call each. Until they are
// named (or with nullopt), the child looks at every signal, a system call
// each, and resets each one caught, and SIGPIPE if ignored. Named once,
// before any tool runs, where they are changed.
void resetSignalsInTools(std::optional<std::vector<int>> signals);

}  // namespace orvane
