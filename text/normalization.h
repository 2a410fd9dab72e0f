// Canonical decomposition (NFD) and composition (NFC) in time linear in the
// text, also for long runs of combining marks. ICU's own normalizers put such
// a run in canonical order by insertion, which takes time quadratic in its
// length; here ICU supplies the per-character data only. Internal to text/.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>

namespace orvane::text::detail {

// NFD of `s`. Unpaired surrogates pass through unchanged.
icu::UnicodeString decomposeCanonically(const icu::UnicodeString& s);

// NFC of `s`.
icu::UnicodeString composeCanonically(const icu::UnicodeString& s);

// Steps taken by the two functions above on this thread so far: one per
// character handled and per comparison made while ordering marks. Tests
// read it to show that the work grows linearly with the input.
std::size_t normalizationSteps();

}  // namespace orvane::text::detail
