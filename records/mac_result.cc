// SPDX-License-Identifier: Apache-2.0
#include "records/mac_result.h"

#include <array>
#include <utility>

#include "text/unicode_text.h"

namespace orvane {
namespace {

using Key = MACResult::CodingKeys;

// In field order: a member name is tried against the keys in this order.
constexpr std::array<std::pair<Key, std::string_view>, 7> kKeys = {{
    {Key::interface, "interface"},
    {Key::expected, "expected"},
    {Key::actual, "actual"},
    {Key::verified, "verified"},
    {Key::connected, "connected"},
    {Key::ipv4, "ipv4"},
    {Key::commandMessage, "commandMessage"},
}};

bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || text::canonicallyEqual(*a, *b);
}

}  // namespace

bool operator==(const MACResult& a, const MACResult& b) {
  return text::canonicallyEqual(a.interface, b.interface) &&
         text::canonicallyEqual(a.expected, b.expected) &&
         text::canonicallyEqual(a.actual, b.actual) && a.verified == b.verified &&
         a.connected == b.connected && optionalTextEqual(a.ipv4, b.ipv4) &&
         text::canonicallyEqual(a.commandMessage, b.commandMessage);
}

std::string_view codingKeyText(MACResult::CodingKeys key) {
  for (const auto& [k, text] : kKeys) {
    if (k == key) return text;
  }
  return {};
}

std::optional<MACResult::CodingKeys> macResultCodingKey(std::string_view memberName) {
  for (const auto& [k, text] : kKeys) {
    if (text == memberName) return k;
  }
  return std::nullopt;
}

}  // namespace orvane
