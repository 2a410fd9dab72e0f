// SPDX-License-Identifier: Apache-2.0
// MACResult: the outcome of one address change, as sent to clients.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct MACResult {
  std::string interface;
  std::string expected;
  std::string actual;
  bool verified = false;
  bool connected = false;
  std::optional<std::string> ipv4;
  std::string commandMessage;

  // One case per field, in field order; the JSON member name is the case name.
  enum class CodingKeys { interface, expected, actual, verified, connected, ipv4, commandMessage };

  // All fields, in field order; texts by canonical equivalence.
  friend bool operator==(const MACResult& a, const MACResult& b);
};

std::string_view codingKeyText(MACResult::CodingKeys key);
// Exact, case-sensitive match of a member name; absent when it names no key.
std::optional<MACResult::CodingKeys> macResultCodingKey(std::string_view memberName);

}  // namespace orvane
