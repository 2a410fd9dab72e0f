#include "platform/ipc/activation.h"

#include <systemd/sd-daemon.h>

#include <cstring>

namespace orvane::ipc {

Result<std::vector<int>> takeActivatedSockets() {
  const int count = ::sd_listen_fds(1);
  if (count < 0) {
    return Failure{std::string("socket activation: ") + std::strerror(-count)};
  }
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(SD_LISTEN_FDS_START + i);
  return fds;
}

}  // namespace orvane::ipc
