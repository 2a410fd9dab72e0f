// SPDX-License-Identifier: Apache-2.0
#include "client/kernel_names.h"

#include <net/if.h>

#include <algorithm>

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

bool isPortName(std::string_view name) {
  if (name.size() < 3 || !name.starts_with("en")) return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> deviceForName(std::string_view typed, const std::vector<std::string>& devices,
                                  const std::map<std::string, std::string>& kernelNames) {
  std::vector<std::string> meant;
  for (const std::string& device : devices) {
    const auto kernel = kernelNames.find(device);
    const bool byKernelName = kernel != kernelNames.end() && kernel->second == typed;
    if ((device == typed || byKernelName) &&
        std::find(meant.begin(), meant.end(), device) == meant.end()) {
      meant.push_back(device);
    }
  }
  if (meant.empty()) return std::string(typed);
  if (meant.size() == 1) return meant.front();
  std::string names;
  for (const std::string& device : meant) names += (names.empty() ? "" : ", ") + device;
  return Failure{std::string(typed) + " could mean more than one port (" + names +
                 "): name one of those"};
}

}  // namespace orvane::client
