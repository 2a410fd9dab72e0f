// SPDX-License-Identifier: Apache-2.0
// Canonical decomposition (NFD) and composition (NFC) in time linear in the
// text, also for long runs of combining marks. ICU's own normalizers put such
// a run in canonical order by insertion, which takes time quadratic in its
// length; here ICU supplies the per-character data only. Internal to text/.
//
// Text is UTF-16 in a std::u16string: text/ calls ICU through its C
// interface only, whose functions the program may load at their first call
// (loader/lazy_library.h); ICU's C++ classes would need its data at start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::text::detail {

// NFD of `s`. Unpaired surrogates pass through unchanged.
std::u16string decomposeCanonically(std::u16string_view s);

// NFC of `s`.
std::u16string composeCanonically(std::u16string_view s);

// UTF-16 of `s` as ICU converts it: each ill-formed sequence becomes one
// U+FFFD. `s` must be shorter than 2 GiB.
std::u16string utf16FromUTF8(std::string_view s);

}  // namespace orvane::text::detail
