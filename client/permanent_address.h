// SPDX-License-Identifier: Apache-2.0
// Whether a link has a permanent (burned-in) hardware address. Where it has
// none (veth, many virtual and some USB adapters), the port listing shows
// its current address as the hardware address: there is nothing to reset
// to, and nothing lasting to derive a stable address from.
#pragma once

#include <optional>
#include <string>

namespace orvane::client {

// True when the kernel knows a permanent address for the link named
// `kernelName` (ethtool's permanent address), or, where the build has a
// directory of recorded permanent addresses (the sandbox's stand-in for
// links that have none), one is recorded for it; false when neither; none
// when the link cannot be asked (not in this network namespace).
std::optional<bool> hasPermanentAddress(const std::string& kernelName);

}  // namespace orvane::client
