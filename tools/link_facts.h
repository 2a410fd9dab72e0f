// SPDX-License-Identifier: Apache-2.0
// What the port listing knows of a link beyond netlink: from sysfs whether it
// is a wireless device, backed by a device and on a USB bus, and, in the test
// sandbox's build alone (ORVANE_SANDBOX_HOOKS), the permanent address the
// sandbox recorded for it when it made the link (veth links have none in the
// kernel).
#pragma once

#include <string>

#include "tools/tool_output.h"

namespace orvane::tools {

// `device` must be a valid device name (isValidDeviceName): it becomes part of
// a path.
LinkFacts readLinkFacts(const std::string& device);

}  // namespace orvane::tools
