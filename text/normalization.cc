// SPDX-License-Identifier: Apache-2.0
#include "text/normalization.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "text/text_test_support.h"

namespace orvane::text::detail {
namespace {

thread_local std::size_t steps = 0;

struct Mark {
  UChar32 c;
  std::uint8_t ccc;  // canonical combining class; 0 for a starter
};

const UNormalizer2* nfdData() {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFDInstance(&status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

const UNormalizer2* nfcData() {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

// The full canonical decomposition of `c` into `mapping`, or false when it
// has none.
bool decompositionOf(const UNormalizer2* nfd, UChar32 c, std::u16string& mapping) {
  // No character decomposes into more than a few code points; the second
  // call is for a future Unicode version that proves that wrong.
  mapping.resize(32);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = unorm2_getDecomposition(nfd, c, mapping.data(),
                                           static_cast<int32_t>(mapping.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    mapping.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = unorm2_getDecomposition(nfd, c, mapping.data(), length, &status);
  }
  if (U_FAILURE(status) || length < 0) return false;
  mapping.resize(static_cast<std::size_t>(length));
  return true;
}

// Short runs, the usual case, by insertion; at most kShortRun^2 / 2 steps.
constexpr std::size_t kShortRun = 8;

// Stable sort of one run of non-starters by combining class: the canonical
// ordering. A long run is sorted by counting, linear in its length.
void orderRun(std::vector<Mark>& text, std::size_t begin, std::size_t end,
              std::vector<Mark>& scratch) {
  if (end - begin <= kShortRun) {
    for (std::size_t i = begin + 1; i < end; ++i) {
      const Mark m = text[i];
      std::size_t j = i;
      for (; j > begin && text[j - 1].ccc > m.ccc; --j) {
        text[j] = text[j - 1];
        ++steps;
      }
      text[j] = m;
      ++steps;
    }
    return;
  }
  std::array<std::size_t, 257> start{};
  for (std::size_t i = begin; i < end; ++i) ++start[text[i].ccc + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  scratch.resize(end - begin);
  for (std::size_t i = begin; i < end; ++i) scratch[start[text[i].ccc]++] = text[i];
  std::copy(scratch.begin(), scratch.end(), text.begin() + static_cast<std::ptrdiff_t>(begin));
  steps += 2 * (end - begin) + start.size();
}

// Each code point as one or two code units; an unpaired surrogate as itself.
std::u16string toString(const std::vector<Mark>& text) {
  std::u16string out;
  out.reserve(text.size());
  for (const Mark& m : text) {
    if (m.c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(m.c));
    } else if (m.c <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(m.c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(m.c)));
    }
  }
  steps += text.size();
  return out;
}

std::vector<Mark> decomposed(std::u16string_view s) {
  std::vector<Mark> text;
  const UNormalizer2* nfd = nfdData();
  if (nfd == nullptr) return text;
  text.reserve(s.size());
  std::u16string mapping;
  auto append = [&](UChar32 c) {
    text.push_back({c, unorm2_getCombiningClass(nfd, c)});
    ++steps;
  };
  const std::size_t length = s.size();
  for (std::size_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(s.data(), i, length, c);
    if (!decompositionOf(nfd, c, mapping)) {
      append(c);
      continue;
    }
    for (std::size_t k = 0; k < mapping.size();) {
      UChar32 d;
      U16_NEXT(mapping.data(), k, mapping.size(), d);
      append(d);
    }
  }
  std::vector<Mark> scratch;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i].ccc == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && text[end].ccc != 0) ++end;
    if (end - i > 1) orderRun(text, i, end, scratch);
    i = end;
  }
  return text;
}

}  // namespace

std::u16string decomposeCanonically(std::u16string_view s) { return toString(decomposed(s)); }

// The canonical composition algorithm over the decomposed text: a character
// joins the last starter into their composite unless a character between
// them blocks it (one of the same or a higher class, or a starter).
std::u16string composeCanonically(std::u16string_view s) {
  std::vector<Mark> text = decomposed(s);
  const UNormalizer2* nfc = nfcData();
  if (nfc == nullptr || text.empty()) return toString(text);
  constexpr std::size_t kNoStarter = static_cast<std::size_t>(-1);
  std::size_t starter = text[0].ccc == 0 ? 0 : kNoStarter;
  std::uint8_t lastClass = text[0].ccc;  // of the last character kept
  std::size_t kept = 1;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const Mark m = text[i];
    ++steps;
    const bool blocked = kept - 1 != starter && lastClass >= m.ccc;
    if (starter != kNoStarter && !blocked) {
      const UChar32 composite = unorm2_composePair(nfc, text[starter].c, m.c);
      if (composite >= 0) {
        text[starter].c = composite;
        continue;
      }
    }
    if (m.ccc == 0) starter = kept;
    lastClass = m.ccc;
    text[kept++] = m;
  }
  text.resize(kept);
  return toString(text);
}

std::u16string utf16FromUTF8(std::string_view s) {
  // One UTF-16 unit at most per UTF-8 byte, U+FFFD for ill-formed bytes
  // included, so one call always fits.
  std::u16string out(s.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace orvane::text::detail

namespace orvane::text::test {

std::size_t normalizationSteps() { return detail::steps; }

}  // namespace orvane::text::test
