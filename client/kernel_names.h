// SPDX-License-Identifier: Apache-2.0
// The kernel's own name of each device the helper reports. On Linux the
// ports' macOS-style names (en0, en1, ...) are alternative names of links
// named enp3s0 or wlp2s0; a person knows them by those.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace orvane::client {

// Device name to kernel name, for the devices this process's network
// namespace has; a device it does not find is left out.
std::map<std::string, std::string> kernelNames(const std::vector<std::string>& devices);

// Whether `name` has the form of the helper's device names (en0, en1, ...):
// such a name is asked for as it is, with no listing first.
bool isPortName(std::string_view name);

// The device a typed name asks for, among the listed `devices`, given their
// `kernelNames` (as kernelNames() gives them): a listed device by its own
// name, or the one device whose kernel name it is. A name that is neither
// comes back as typed, for the helper to refuse as it refuses any unknown
// device. A name that could mean two ports (the kernel name of several, or
// one port's name and another's kernel name) is refused, naming them.
Result<std::string> deviceForName(std::string_view typed, const std::vector<std::string>& devices,
                                  const std::map<std::string, std::string>& kernelNames);

}  // namespace orvane::client
