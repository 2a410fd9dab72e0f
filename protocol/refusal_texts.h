// SPDX-License-Identifier: Apache-2.0
// The fixed texts the helper answers an address change with when it refuses
// it before anything is changed. They are the wire's contract: the client
// matches them to explain a refusal, so they never change.
#pragma once

#include <string_view>

namespace orvane {

inline constexpr std::string_view kInvalidUnicastMACText = "Invalid unicast MAC address";
inline constexpr std::string_view kUnrecognizedDeviceText =
    "Not a recognized Ethernet or Wi-Fi device";
inline constexpr std::string_view kInterfaceMissingText = "Interface does not exist";

}  // namespace orvane
