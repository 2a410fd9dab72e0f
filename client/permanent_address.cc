// SPDX-License-Identifier: Apache-2.0
#include "client/permanent_address.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"

#ifdef __linux__
#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/netdevice.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace orvane::client {

std::optional<bool> hasPermanentAddress(const std::string& kernelName) {
#ifdef __linux__
  if (kernelName.empty() || kernelName.size() >= IFNAMSIZ ||
      kernelName.find('/') != std::string::npos) {
    return std::nullopt;
  }
  // Any socket reaches the device ioctls; a Unix one is the family every
  // run may open (the start-up unit allows no other).
  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  // The header and the address bytes after it (a flexible array member).
  alignas(ethtool_perm_addr) unsigned char request[sizeof(ethtool_perm_addr) + MAX_ADDR_LEN] = {};
  auto* header = reinterpret_cast<ethtool_perm_addr*>(request);
  header->cmd = ETHTOOL_GPERMADDR;
  header->size = MAX_ADDR_LEN;
  ifreq interface {};
  std::copy(kernelName.begin(), kernelName.end(), interface.ifr_name);
  interface.ifr_data = reinterpret_cast<char*>(request);
  if (::ioctl(socket.get(), SIOCETHTOOL, &interface) != 0) {
    if (errno == ENODEV) return std::nullopt;
  } else {
    const unsigned char* bytes = request + sizeof(ethtool_perm_addr);
    const unsigned size = std::min<unsigned>(header->size, MAX_ADDR_LEN);
    // The kernel answers zeros for a link without one.
    if (std::any_of(bytes, bytes + size, [](unsigned char b) { return b != 0; })) return true;
  }
  const std::string recorded = ORVANE_RECORDED_PERMANENT_ADDRESS_DIR;
  if (!recorded.empty()) {
    struct stat status {};
    if (::stat((recorded + "/" + kernelName).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      return true;
    }
  }
  return false;
#else
  (void)kernelName;
  return std::nullopt;
#endif
}

}  // namespace orvane::client
