// SPDX-License-Identifier: Apache-2.0
#include "client/kernel_names.h"

#include <net/if.h>

namespace orvane::client {

std::map<std::string, std::string> kernelNames(const std::vector<std::string>& devices) {
  std::map<std::string, std::string> names;
#ifdef __linux__
  for (const std::string& device : devices) {
    // The kernel finds a link by any of its names (alternative names share
    // the name table) and names it back by its primary name.
    if (device.empty() || device.size() >= IF_NAMESIZE) continue;
    const unsigned index = ::if_nametoindex(device.c_str());
    char name[IF_NAMESIZE] = {};
    if (index != 0 && ::if_indextoname(index, name) != nullptr) names[device] = name;
  }
#else
  (void)devices;
#endif
  return names;
}

}  // namespace orvane::client
