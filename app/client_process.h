// SPDX-License-Identifier: Apache-2.0
// The client program run as a child process, asynchronously in the GLib main
// loop: an argument vector (never a shell), standard input from /dev/null,
// both outputs read whole, then `done` called once on the main thread with
// what the run means (client_outcome.h). The window never waits on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/client_outcome.h"

namespace orvane::app {

using ClientDone = std::function<void(ClientOutcome)>;

// A program that cannot be started (missing, not executable) is reported as
// OutcomeKind::notInstalled; `done` is still called from the main loop,
// never from inside this call.
void runClientAsync(const std::vector<std::string>& argv, ClientDone done);

}  // namespace orvane::app
