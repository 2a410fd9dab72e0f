// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/activation.h"

#include "base/system_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace orvane::ipc {
namespace {

// A positive decimal that fits an int: digits only, no sign, no spaces, no
// leading zero. Anything else is not what a manager writes.
std::optional<int> positiveDecimal(std::string_view text) {
  if (text.empty() || text.size() > 10 || text.front() == '0') return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

namespace detail {

Result<int> activatedSocketCount(const char* listenPid, const char* listenFds, pid_t self) {
  if (listenPid == nullptr) return 0;
  auto pid = positiveDecimal(listenPid);
  if (!pid) return Failure{"socket activation: LISTEN_PID is not a process id"};
  // Variables inherited from a parent that was activated are not ours.
  if (*pid != self) return 0;
  if (listenFds == nullptr) return 0;
  auto count = positiveDecimal(listenFds);
  if (!count) return Failure{"socket activation: LISTEN_FDS is not a positive count"};
  if (*count > INT_MAX - kFirstActivatedSocket) {
    return Failure{"socket activation: LISTEN_FDS is out of range"};
  }
  return *count;
}

}  // namespace detail

Result<std::vector<UniqueFd>> takeActivatedSockets() {
  auto count = detail::activatedSocketCount(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"),
                                            ::getpid());
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!count) return std::move(count).error();

  // Owned from here: on a failure, those already taken are closed.
  std::vector<UniqueFd> fds;
  for (int i = 0; i < count.value(); ++i) {
    const int fd = kFirstActivatedSocket + i;
    // Not passed on to the tools the helper runs; also proves the
    // descriptor is open.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      return systemFailure("socket activation: descriptor " + std::to_string(fd));
    }
    fds.emplace_back(fd);
  }
  return fds;
}

}  // namespace orvane::ipc
