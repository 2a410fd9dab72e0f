// Socket activation: the listening sockets a service manager (systemd's
// .socket unit, as launchd owns a Mach service) created for this process and
// passed on, so the service starts on demand and never binds its name itself.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/status.h"

namespace orvane::ipc {

// The descriptors passed to this very process (LISTEN_PID names it), in
// order; none when it was started by hand. The manager's variables are
// removed from the environment, so the tools this process runs never see
// them.
Result<std::vector<int>> takeActivatedSockets();

}  // namespace orvane::ipc
