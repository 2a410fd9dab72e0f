// SPDX-License-Identifier: Apache-2.0
// Unicode conventions shared by every reader of tool output and by record
// equality. All functions work on UTF-8 directly, never copy the input per
// line, and are linear in the input's length. Ill-formed UTF-8 is read as
// U+FFFD for classification and never matches a break, space or letter.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::text {

// Splits at every line-break character (U+000A..U+000D, U+0085, U+2028,
// U+2029). Each break ends a line; empty lines are kept (a CR LF pair yields
// an empty line between them), and the text after the last break is a line
// too, so n breaks give n + 1 lines. The views point into `s`.
std::vector<std::string_view> splitLines(std::string_view s);

// The lines of splitLines, one at a time, without building the list: for
// readers of long output that look at each line once.
class LineReader {
 public:
  explicit LineReader(std::string_view s) : s_(s) {}
  // The next line, or nothing after the last one.
  std::optional<std::string_view> next();

 private:
  std::string_view s_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// Removes the tab and every space separator (category Zs) from both ends.
std::string_view trimWhitespace(std::string_view s);

// As trimWhitespace, and also removes line-break characters at both ends.
std::string_view trimWhitespaceAndLineBreaks(std::string_view s);

// Splits at characters with the Unicode White_Space property, dropping empty
// words.
std::vector<std::string_view> splitWords(std::string_view s);

// Unicode canonical equivalence, case-sensitive. Byte-identical texts are
// always equal; a text that is not well-formed UTF-8 equals only itself.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Case-insensitive substring test following the current (ICU default)
// locale's case rules, over canonically equivalent forms; a match must start
// and end on character boundaries. An empty needle is never contained.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

}  // namespace orvane::text
