// SPDX-License-Identifier: Apache-2.0
// What the window asks of the client program, as an argument vector for a
// child process (never a shell line): the listing, and each action of a
// port's row. Every request asks for JSON (--json).
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace orvane::app {

enum class ActionKind { randomize, randomizeKeepingVendor, stable, reset, setTyped };

struct Action {
  ActionKind kind = ActionKind::randomize;
  std::string device;
  std::string label;    // stable: may be empty
  std::string address;  // setTyped: as typed
};

// argv[0] is `program`. The listing: `orvanectl --json list`.
std::vector<std::string> listArguments(const std::string& program);

// The change an action asks for; an empty device or typed address is
// refused. The device and the address follow "--", so that whatever the
// helper's reply named a device (or a person typed) is never read as an
// option.
Result<std::vector<std::string>> actionArguments(const std::string& program, const Action& action);

}  // namespace orvane::app
