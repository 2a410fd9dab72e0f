// SPDX-License-Identifier: Apache-2.0
#include "parsing/default_route.h"

#include <algorithm>

#include "text/unicode_text.h"

namespace orvane {

std::optional<std::string> defaultRouteInterface(std::string_view routeOutput) {
  for (std::string_view line : text::splitLines(routeOutput)) {
    if (!text::trimWhitespace(line).starts_with("interface:")) continue;
    // The name is the last non-empty piece of the untrimmed line, so a value
    // that itself holds colons yields only its final part.
    std::string_view last;
    bool found = false;
    std::size_t start = 0;
    while (start <= line.size()) {
      const std::size_t colon = std::min(line.find(':', start), line.size());
      if (colon > start) {
        last = line.substr(start, colon - start);
        found = true;
      }
      start = colon + 1;
    }
    if (!found) return std::nullopt;
    return std::string(text::trimWhitespace(last));
  }
  return std::nullopt;
}

}  // namespace orvane
