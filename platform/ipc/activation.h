// SPDX-License-Identifier: Apache-2.0
// Socket activation: the listening sockets a service manager (systemd's
// .socket unit, as launchd owns a Mach service) created for this process and
// passed on, so the service starts on demand and never binds its name itself.
//
// The passing convention is the manager's documented, stable interface:
// LISTEN_PID names the process the sockets are for, LISTEN_FDS how many there
// are, and they start at descriptor 3. It is read here directly rather than
// through libsystemd, which would load six more libraries into the helper for
// these few lines.
#pragma once

#include <sys/types.h>

#include <string>
#include <variant>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace orvane::ipc {

// The first descriptor a service manager passes.
inline constexpr int kFirstActivatedSocket = 3;

// The descriptors passed to this very process (LISTEN_PID names it), in
// order, marked close-on-exec; none when it was started by hand or the
// variables name another process. The manager's variables are removed from
// the environment in every case, so the tools this process runs never see
// them. A malformed value, a count of zero, or a named descriptor that is
// not open is a Failure.
Result<std::vector<UniqueFd>> takeActivatedSockets();

namespace detail {

// How many sockets the manager's variables pass to the process `self`
// (null: variable unset). 0 when they are not for `self`.
Result<int> activatedSocketCount(const char* listenPid, const char* listenFds, pid_t self);

}  // namespace detail

}  // namespace orvane::ipc
