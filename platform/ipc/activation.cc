#include "platform/ipc/activation.h"

#include <systemd/sd-daemon.h>

#include <cstring>

namespace orvane::ipc {

std::variant<std::vector<int>, ActivationError> takeActivatedSockets() {
  const int count = ::sd_listen_fds(1);
  if (count < 0) {
    return ActivationError{std::string("socket activation: ") + std::strerror(-count)};
  }
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(SD_LISTEN_FDS_START + i);
  return fds;
}

}  // namespace orvane::ipc
