// SPDX-License-Identifier: Apache-2.0
#include "text/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace orvane::text {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// ICU's U8_NEXT is a macro over any index type; 64-bit indexes keep tool
// output of any size in range. It steps over a maximal subpart of an
// ill-formed sequence and yields a negative code point for it.
template <typename Visit>
void forEachSequence(std::string_view bytes, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t length = static_cast<int64_t>(bytes.size());
  int64_t i = 0;
  while (i < length) {
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!visit(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)),
               c >= 0)) {
      return;
    }
  }
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  bool valid = true;
  forEachSequence(bytes, [&valid](std::string_view, bool wellFormed) {
    valid = wellFormed;
    return wellFormed;
  });
  return valid;
}

std::string decodeUTF8Repairing(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Well-formed bytes are copied a run at a time, up to each ill-formed
  // sequence (usually none: then once, whole).
  std::size_t runStart = 0;
  std::size_t at = 0;
  forEachSequence(bytes, [&](std::string_view sequence, bool wellFormed) {
    if (!wellFormed) {
      text.append(bytes.substr(runStart, at - runStart));
      text.append(kReplacementCharacter);
      runStart = at + sequence.size();
    }
    at += sequence.size();
    return true;
  });
  text.append(bytes.substr(runStart));
  return text;
}

}  // namespace orvane::text
