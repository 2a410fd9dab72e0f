// SPDX-License-Identifier: Apache-2.0
// NetworkInterface: one discovered Ethernet or Wi-Fi interface, as sent to
// clients. A plain value; its identity is `id` alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct NetworkInterface {
  std::string id;
  std::string name;
  bool wifi = false;
  std::string hardwareMAC;
  std::string currentMAC;
  bool connected = false;
  std::optional<std::string> ipv4;
  bool defaultRoute = false;

  // One case per field, in field order; the JSON member name is the case name.
  enum class CodingKeys { id, name, wifi, hardwareMAC, currentMAC, connected, ipv4, defaultRoute };

  // All fields, in field order; texts by canonical equivalence.
  friend bool operator==(const NetworkInterface& a, const NetworkInterface& b);
};

std::string_view codingKeyText(NetworkInterface::CodingKeys key);
// Exact, case-sensitive match of a member name; absent when it names no key.
std::optional<NetworkInterface::CodingKeys> networkInterfaceCodingKey(std::string_view memberName);

}  // namespace orvane
