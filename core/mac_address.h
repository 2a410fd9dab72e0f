// SPDX-License-Identifier: Apache-2.0
// The address rules: one canonical text form for a hardware (MAC) address,
// which addresses count as an acceptable unicast address of a port, and
// random locally administered addresses. Pure functions, no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Six groups of two lower-case hex digits joined by ":", or absent when `text`
// is not readable as such (after lower-casing; no trimming, no padding).
std::optional<std::string> normalizeMAC(std::string_view text);

// Readable, not a group address, not all-zero, broadcast or 02:00:00:00:00:00.
bool isValidUnicastMAC(std::string_view text);

// isValidUnicastMAC and the locally administered bit (0x02) set.
bool isLocallyAdministeredMAC(std::string_view text);

// A fresh unicast, locally administered address from the kernel's random
// source, in canonical text.
std::string randomLocallyAdministeredMAC();

using MACBytes = std::array<std::uint8_t, 6>;

// The six octets of a readable address, first octet first.
std::optional<MACBytes> macBytes(std::string_view text);

// Six octets in canonical text.
std::string formatMAC(const MACBytes& bytes);

// What randomLocallyAdministeredMAC makes of six drawn bytes: the group bit
// (0x01) of the first octet cleared, the locally administered bit (0x02) set.
std::string locallyAdministeredMAC(MACBytes drawn);

}  // namespace orvane
