// SPDX-License-Identifier: Apache-2.0
// Readers of an interface's configuration text (the interface read's output).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The second word of the first line whose first word is exactly `key` and
// which has a second word; absent when there is none.
std::optional<std::string> interfaceValue(std::string_view key, std::string_view configuration);

// Whether some trimmed line is exactly "status: active".
bool isLinkActive(std::string_view configuration);

}  // namespace orvane
