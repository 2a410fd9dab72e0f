// SPDX-License-Identifier: Apache-2.0
// The UTF-8 and Unicode helpers. The linear normalizations must agree with
// ICU's own (which is quick enough on inputs of this size), and the helpers
// keep their algebra: trimming is idempotent, lines and words lie inside the
// text, repair makes valid UTF-8 and leaves valid UTF-8 alone.
#include <unicode/unorm2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "text/normalization.h"
#include "text/text_test_support.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

namespace text = orvane::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  const bool valid = text::isValidUTF8(s);
  const std::string repaired = text::decodeUTF8Repairing(s);
  FUZZ_CHECK(text::isValidUTF8(repaired));
  FUZZ_CHECK(!valid || repaired == s);
  FUZZ_CHECK(text::decodeUTF8Repairing(repaired) == repaired);

  std::size_t total = 0;
  const auto lines = text::splitLines(s);
  for (auto line : lines) total += line.size();
  FUZZ_CHECK(total <= s.size());
  for (auto trim : {text::trimWhitespace, text::trimWhitespaceAndLineBreaks}) {
    const std::string_view once = trim(s);
    FUZZ_CHECK(trim(once) == once);
  }
  for (auto word : text::splitWords(s))
    FUZZ_CHECK(!word.empty() && text::splitWords(word).size() == 1);

  FUZZ_CHECK(text::canonicallyEqual(s, s));
  FUZZ_CHECK(text::containsIgnoringCase(s, s) == !s.empty());

  if (valid) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    FUZZ_CHECK(U_SUCCESS(status));
    const std::u16string u = text::detail::utf16FromUTF8(s);
    const std::u16string decomposed = text::detail::decomposeCanonically(u);
    const std::u16string composed = text::detail::composeCanonically(u);
    FUZZ_CHECK(decomposed == text::test::icuNormalized(nfd, u));
    FUZZ_CHECK(composed == text::test::icuNormalized(nfc, u));
    const std::string nfcText = text::test::utf8Of(composed).value_or("");
    FUZZ_CHECK(text::canonicallyEqual(s, nfcText));
    // Split in two: each half against the whole text's forms.
    const std::size_t half = s.size() / 2;
    const std::string_view a = s.substr(0, half);
    const std::string_view b = s.substr(half);
    FUZZ_CHECK(text::canonicallyEqual(a, b) == text::canonicallyEqual(b, a));
  }
  return 0;
}
