// SPDX-License-Identifier: Apache-2.0
// ICU's own answers, through its C interface, for the tests and the fuzz
// target that check text/ against them. Nothing, where ICU reports a
// failure.
#pragma once

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::text::test {

// Steps taken by the canonical decomposition and composition of
// text/normalization.h on this thread so far: one per character handled and
// per comparison made while ordering marks, so a test can show that the
// work grows linearly with the input.
std::size_t normalizationSteps();

// UTF-8 of `s`; an unpaired surrogate becomes U+FFFD.
inline std::optional<std::string> utf8Of(std::u16string_view s) {
  std::string out(3 * s.size(), '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// ICU's own normalization of `s` by `normalizer` (NFD, NFC, ...).
inline std::optional<std::u16string> icuNormalized(const UNormalizer2* normalizer,
                                                   std::u16string_view s) {
  std::u16string out(4 * s.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = unorm2_normalize(normalizer, s.data(), static_cast<int32_t>(s.size()),
                                          out.data(), static_cast<int32_t>(out.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace orvane::text::test
