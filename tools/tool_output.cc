// SPDX-License-Identifier: Apache-2.0
#include "tools/tool_output.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

#include <cstdio>

namespace orvane::tools {
namespace {

// Linux keeps carrier in a flag that <net/if.h> does not name.
constexpr unsigned kLinuxLowerUp = IFF_LOWER_UP;

bool isEthernetLike(const LinkState& link) { return link.type == ARPHRD_ETHER; }

std::string hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

// The interface flags as a BSD kernel numbers and names them. Ethernet-like
// links also carry SMART and SIMPLEX, which a Mac shows on every such port.
std::string bsdFlags(const LinkState& link) {
  struct Bit {
    unsigned bsd;
    const char* name;
    bool set;
  };
  const unsigned f = link.flags;
  const bool ether = isEthernetLike(link);
  const Bit bits[] = {
      {0x1, "UP", (f & IFF_UP) != 0},
      {0x2, "BROADCAST", (f & IFF_BROADCAST) != 0},
      {0x4, "DEBUG", (f & IFF_DEBUG) != 0},
      {0x8, "LOOPBACK", (f & IFF_LOOPBACK) != 0},
      {0x10, "POINTOPOINT", (f & IFF_POINTOPOINT) != 0},
      {0x20, "SMART", ether},
      {0x40, "RUNNING", (f & IFF_RUNNING) != 0},
      {0x80, "NOARP", (f & IFF_NOARP) != 0},
      {0x100, "PROMISC", (f & IFF_PROMISC) != 0},
      {0x200, "ALLMULTI", (f & IFF_ALLMULTI) != 0},
      {0x800, "SIMPLEX", ether},
      {0x8000, "MULTICAST", (f & IFF_MULTICAST) != 0},
  };
  unsigned value = 0;
  std::string names;
  for (const Bit& bit : bits) {
    if (!bit.set) continue;
    value |= bit.bsd;
    if (!names.empty()) names += ',';
    names += bit.name;
  }
  return "flags=" + hex(value) + "<" + names + ">";
}

bool isActive(const LinkState& link) {
  if ((link.flags & IFF_UP) == 0) return false;
  if (link.operstate == IF_OPER_UP) return true;
  // Drivers without operational state report "unknown"; carrier decides.
  return link.operstate == IF_OPER_UNKNOWN && (link.flags & kLinuxLowerUp) != 0;
}

std::string addressText(int family, const std::vector<std::uint8_t>& bytes) {
  const std::size_t expected = family == AF_INET ? 4 : 16;
  if (bytes.size() != expected) return "?";
  char buffer[INET6_ADDRSTRLEN];
  if (inet_ntop(family, bytes.data(), buffer, sizeof buffer) == nullptr) return "?";
  return buffer;
}

std::uint32_t ipv4Mask(unsigned prefixLength) {
  if (prefixLength == 0) return 0;
  if (prefixLength >= 32) return 0xffffffffu;
  return ~((1u << (32 - prefixLength)) - 1);
}

std::string dotted(std::uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xff) + "." +
         std::to_string((value >> 8) & 0xff) + "." + std::to_string(value & 0xff);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string formatLinkLayerAddress(const LinkLayerAddress& address) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i != 0) text += ':';
    text += digits[address[i] >> 4];
    text += digits[address[i] & 0xf];
  }
  return text;
}

HardwarePort hardwarePortFor(const LinkState& link, const LinkFacts& facts, std::string device,
                             std::string portName) {
  HardwarePort port;
  port.name = !link.alias.empty() ? link.alias : std::move(portName);
  port.device = std::move(device);
  const LinkLayerAddress& permanent = !link.permanentAddress.empty() ? link.permanentAddress
                                      : !facts.recordedPermanentAddress.empty()
                                          ? facts.recordedPermanentAddress
                                          : link.address;
  port.address = permanent.empty() ? "N/A" : formatLinkLayerAddress(permanent);
  return port;
}

std::string macNameOf(const LinkState& link) {
  for (const std::string& name : link.alternativeNames) {
    if (name.size() > 2 && name.compare(0, 2, "en") == 0 &&
        name.find_first_not_of("0123456789", 2) == std::string::npos) {
      return name;
    }
  }
  return link.name;
}

std::string formatHardwarePorts(const std::vector<HardwarePort>& ports) {
  std::string text = "\n";
  for (const HardwarePort& port : ports) {
    text += "Hardware Port: " + port.name + "\n";
    text += "Device: " + port.device + "\n";
    text += "Ethernet Address: " + port.address + "\n\n";
  }
  text += "VLAN Configurations\n===================\n";
  return text;
}

std::string formatInterface(const LinkState& link, const std::vector<AddressState>& addresses) {
  std::string text = link.name + ": " + bsdFlags(link) + " mtu " + std::to_string(link.mtu) + "\n";
  const bool ether = isEthernetLike(link);
  if (ether && !link.address.empty()) {
    text += "\tether " + formatLinkLayerAddress(link.address) + "\n";
  }
  for (const AddressState& a : addresses) {
    if (a.family != AF_INET6) continue;
    const auto& own = a.local.empty() ? a.address : a.local;
    text += "\tinet6 " + addressText(AF_INET6, own);
    const bool linkLocal = a.scope == RT_SCOPE_LINK;
    if (linkLocal) text += "%" + link.name;
    text += " prefixlen " + std::to_string(a.prefixLength);
    if (linkLocal) text += " scopeid 0x" + hex(static_cast<unsigned>(link.index));
    text += "\n";
  }
  for (const AddressState& a : addresses) {
    if (a.family != AF_INET) continue;
    const auto& own = a.local.empty() ? a.address : a.local;
    text += "\tinet " + addressText(AF_INET, own);
    if (!a.local.empty() && a.local != a.address) {
      text += " --> " + addressText(AF_INET, a.address);
    }
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08x", ipv4Mask(a.prefixLength));
    text += std::string(" netmask ") + mask;
    if (!a.broadcast.empty()) text += " broadcast " + addressText(AF_INET, a.broadcast);
    text += "\n";
  }
  if (ether) {
    text += "\tmedia: autoselect\n";
    text += std::string("\tstatus: ") + (isActive(link) ? "active" : "inactive") + "\n";
  }
  return text;
}

std::string formatRoute(std::string_view destination, const RouteState& route) {
  const bool isDefault = route.destinationLength == 0;
  std::string text = "   route to: " + std::string(destination) + "\n";
  text += "destination: " +
          (isDefault ? std::string("default") : addressText(AF_INET, route.destination)) + "\n";
  text += "       mask: " +
          (isDefault ? std::string("default") : dotted(ipv4Mask(route.destinationLength))) + "\n";
  if (!route.gateway.empty()) text += "    gateway: " + addressText(AF_INET, route.gateway) + "\n";
  if (!route.interface.empty()) text += "  interface: " + route.interface + "\n";

  const bool isStatic = route.protocol == RTPROT_BOOT || route.protocol == RTPROT_STATIC;
  std::string flags = "UP";
  if (!route.gateway.empty()) flags += ",GATEWAY";
  if (route.destinationLength == 32) flags += ",HOST";
  if (route.type == RTN_UNREACHABLE || route.type == RTN_PROHIBIT) flags += ",REJECT";
  if (route.type == RTN_BLACKHOLE) flags += ",BLACKHOLE";
  flags += ",DONE";
  if (route.gateway.empty() && route.destinationLength < 32) flags += ",CLONING";
  if (isStatic) flags += ",STATIC";
  if (isDefault && isStatic) flags += ",PRFXMASK";
  text += "      flags: <" + flags + ">\n";

  char stats[160];
  std::snprintf(stats, sizeof stats, "%9u%10u%10u%10u%10u%10u%10u%10u \n", 0u, 0u, 0u, 0u, 0u, 0u,
                route.interfaceMtu, 0u);
  text += " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n";
  text += stats;
  return text;
}

std::optional<std::array<std::uint8_t, 6>> parseEtherAddress(std::string_view text) {
  std::array<std::uint8_t, 6> bytes{};
  std::size_t pos = 0;
  for (std::size_t group = 0; group < bytes.size(); ++group) {
    if (group != 0) {
      if (pos >= text.size() || text[pos] != ':') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && digits < 3 && hexDigit(text[pos]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hexDigit(text[pos]));
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 2) return std::nullopt;
    bytes[group] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return bytes;
}

bool isValidDeviceName(std::string_view name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == ':' || u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t pos = 0;
  for (std::size_t part = 0; part < bytes.size(); ++part) {
    if (part != 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && pos - start < 4 && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t length = pos - start;
    if (length == 0 || length > 3 || value > 255) return std::nullopt;
    if (length > 1 && text[start] == '0') return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return bytes;
}

}  // namespace orvane::tools
