// SPDX-License-Identifier: Apache-2.0
// Where a named service listens: a Unix stream socket at
// `<runtime dir>/<service name>`. Names are checked so that no name can
// make the path leave the runtime directory.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/status.h"

namespace orvane::ipc {

// The runtime directory compiled into this build.
std::string_view defaultRuntimeDirectory();

// A service name is 1 to 255 printable ASCII characters, without "/", and
// neither "." nor "..".
bool isValidServiceName(std::string_view name);

// The socket path, or why there is none (bad name, relative directory, or a
// path longer than a socket address holds).
Result<std::string> endpointPath(std::string_view runtimeDirectory, std::string_view serviceName);

}  // namespace orvane::ipc
