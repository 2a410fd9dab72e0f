// SPDX-License-Identifier: Apache-2.0
// What the port listing knows of a link beyond netlink: from sysfs whether it
// is a wireless device, backed by a device and on a USB bus, and the
// permanent address the sandbox recorded for it when it made the link (veth
// links have none in the kernel).
#pragma once

#include <string>
#include <string_view>

#include "tools/tool_output.h"

namespace orvane::tools {

// One file per device, holding its address as text; written by
// scripts/sandbox inside its private /run.
inline constexpr std::string_view kRecordedPermanentAddressDir = "/run/orvane-sandbox/permanent";

// `device` must be a valid device name (isValidDeviceName): it becomes part of
// a path.
LinkFacts readLinkFacts(const std::string& device);

}  // namespace orvane::tools
