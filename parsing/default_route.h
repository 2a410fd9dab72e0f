// SPDX-License-Identifier: Apache-2.0
// Reader of the route lookup's answer: the interface carrying the route.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// From the first line that begins (once trimmed) with "interface:": its last
// non-empty ":"-separated piece, trimmed (possibly empty). Absent without
// such a line.
std::optional<std::string> defaultRouteInterface(std::string_view routeOutput);

}  // namespace orvane
