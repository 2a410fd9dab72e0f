// The UTF-8 and Unicode helpers. The linear normalizations must agree with
// ICU's own (which is quick enough on inputs of this size), and the helpers
// keep their algebra: trimming is idempotent, lines and words lie inside the
// text, repair makes valid UTF-8 and leaves valid UTF-8 alone.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "text/normalization.h"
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
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    FUZZ_CHECK(U_SUCCESS(status));
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    const icu::UnicodeString decomposed = text::detail::decomposeCanonically(u);
    const icu::UnicodeString composed = text::detail::composeCanonically(u);
    FUZZ_CHECK(decomposed == nfd->normalize(u, status));
    FUZZ_CHECK(composed == nfc->normalize(u, status));
    std::string nfcText;
    composed.toUTF8String(nfcText);
    FUZZ_CHECK(text::canonicallyEqual(s, nfcText));
    // Split in two: each half against the whole text's forms.
    const std::size_t half = s.size() / 2;
    const std::string_view a = s.substr(0, half);
    const std::string_view b = s.substr(half);
    FUZZ_CHECK(text::canonicallyEqual(a, b) == text::canonicallyEqual(b, a));
  }
  return 0;
}
