// SPDX-License-Identifier: Apache-2.0
#include "parsing/interface_status.h"

#include "text/unicode_text.h"

namespace orvane {

std::optional<std::string> interfaceValue(std::string_view key, std::string_view configuration) {
  for (std::string_view line : text::splitLines(configuration)) {
    const auto words = text::splitWords(text::trimWhitespace(line));
    if (words.size() >= 2 && words[0] == key) return std::string(words[1]);
  }
  return std::nullopt;
}

bool isLinkActive(std::string_view configuration) {
  for (std::string_view line : text::splitLines(configuration)) {
    if (text::trimWhitespace(line) == "status: active") return true;
  }
  return false;
}

}  // namespace orvane
