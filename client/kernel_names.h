// SPDX-License-Identifier: Apache-2.0
// The kernel's own name of each device the helper reports. On Linux the
// ports' macOS-style names (en0, en1, ...) are alternative names of links
// named enp3s0 or wlp2s0; a person knows them by those.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvane::client {

// Device name to kernel name, for the devices this process's network
// namespace has; a device it does not find is left out.
std::map<std::string, std::string> kernelNames(const std::vector<std::string>& devices);

}  // namespace orvane::client
