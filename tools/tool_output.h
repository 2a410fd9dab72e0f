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

// What the port listing knows of a link besides its kernel state.
struct LinkFacts {
  bool wireless = false;
  LinkLayerAddress recordedPermanentAddress;  // empty when none was recorded
};

// The listing's block for `link`, or nothing for links a Mac would not list
// as a hardware port (loopback and every link that is not Ethernet-like).
// The address is the permanent one: the kernel's, else the recorded one,
// else (outside the sandbox) the current one.
std::optional<HardwarePort> hardwarePortFor(const LinkState& link, const LinkFacts& facts);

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
