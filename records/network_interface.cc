// SPDX-License-Identifier: Apache-2.0
#include "records/network_interface.h"

#include <array>
#include <utility>

#include "text/unicode_text.h"

namespace orvane {
namespace {

using Key = NetworkInterface::CodingKeys;

// In field order: a member name is tried against the keys in this order.
constexpr std::array<std::pair<Key, std::string_view>, 8> kKeys = {{
    {Key::id, "id"},
    {Key::name, "name"},
    {Key::wifi, "wifi"},
    {Key::hardwareMAC, "hardwareMAC"},
    {Key::currentMAC, "currentMAC"},
    {Key::connected, "connected"},
    {Key::ipv4, "ipv4"},
    {Key::defaultRoute, "defaultRoute"},
}};

bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || text::canonicallyEqual(*a, *b);
}

}  // namespace

bool operator==(const NetworkInterface& a, const NetworkInterface& b) {
  return text::canonicallyEqual(a.id, b.id) && text::canonicallyEqual(a.name, b.name) &&
         a.wifi == b.wifi && text::canonicallyEqual(a.hardwareMAC, b.hardwareMAC) &&
         text::canonicallyEqual(a.currentMAC, b.currentMAC) && a.connected == b.connected &&
         optionalTextEqual(a.ipv4, b.ipv4) && a.defaultRoute == b.defaultRoute;
}

std::string_view codingKeyText(NetworkInterface::CodingKeys key) {
  for (const auto& [k, text] : kKeys) {
    if (k == key) return text;
  }
  return {};
}

std::optional<NetworkInterface::CodingKeys> networkInterfaceCodingKey(std::string_view memberName) {
  for (const auto& [k, text] : kKeys) {
    if (text == memberName) return k;
  }
  return std::nullopt;
}

}  // namespace orvane
