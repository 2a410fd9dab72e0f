// SPDX-License-Identifier: Apache-2.0
// The text the three tool stand-ins print, in the layout of their macOS
// counterparts, made from plain kernel state; and the strict readers of their
// arguments. Pure functions: no netlink, no files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kernel_state.h"

namespace orvane::tools {

// One block of the hardware port listing.
struct HardwarePort {
  std::string name;
  std::string device;
  std::string address;  // as printed after "Ethernet Address: "
};

// The listing's block for a port: named `device` (its en<N> name), called
// by its alias when it has one, else `portName`. The address is the
// permanent one: the kernel's, else the recorded one, else the current one.
HardwarePort hardwarePortFor(const LinkState& link, const LinkFacts& facts, std::string device,
                             std::string portName);

// The name a Mac would show for the link in `route` output: its en<N>
// alternative name when it has one, else its kernel name.
std::string macNameOf(const LinkState& link);

// The whole `networksetup -listallhardwareports` text.
std::string formatHardwarePorts(const std::vector<HardwarePort>& ports);

// The `ifconfig DEVICE` text for one link and its addresses.
std::string formatInterface(const LinkState& link, const std::vector<AddressState>& addresses);

// The `route -n get DESTINATION` text for the matching route.
std::string formatRoute(std::string_view destination, const RouteState& route);

// Lower-case hex groups joined by ":".
std::string formatLinkLayerAddress(const LinkLayerAddress& address);

// An Ethernet address as `ifconfig ... ether` takes it: exactly six groups of
// one or two hex digits joined by ":", nothing else.
std::optional<std::array<std::uint8_t, 6>> parseEtherAddress(std::string_view text);

// A name the kernel could hold: 1 to IFNAMSIZ-1 bytes, no "/", no white
// space or control character, not "." or "..".
bool isValidDeviceName(std::string_view name);

// A dotted-quad IPv4 address, four decimal numbers from 0 to 255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text);

}  // namespace orvane::tools
