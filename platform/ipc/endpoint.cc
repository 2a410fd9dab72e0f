// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/endpoint.h"

#include <sys/un.h>

namespace orvane::ipc {

std::string_view defaultRuntimeDirectory() { return ORVANE_RUNTIME_DIR; }

bool isValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    if (c < 0x21 || c > 0x7e || c == '/') return false;
  }
  return true;
}

Result<std::string> endpointPath(std::string_view runtimeDirectory, std::string_view serviceName) {
  if (!isValidServiceName(serviceName)) {
    return Failure{"invalid service name \"" + std::string(serviceName) + "\""};
  }
  if (runtimeDirectory.empty() || runtimeDirectory.front() != '/') {
    return Failure{"the runtime directory must be an absolute path"};
  }
  std::string path(runtimeDirectory);
  if (path.back() != '/') path += '/';
  path += serviceName;
  // sun_path needs room for the terminating NUL.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Failure{"socket path is too long: " + path};
  }
  return path;
}

}  // namespace orvane::ipc
