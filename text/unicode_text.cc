// SPDX-License-Identifier: Apache-2.0
#include "text/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "text/normalization.h"

namespace orvane::text {
namespace {

// One decoded code point and the byte range it came from. Ill-formed input
// decodes as a negative value (U_SENTINEL), which no classifier accepts.
struct CodePoint {
  UChar32 value;
  std::size_t begin;
  std::size_t end;
};

CodePoint decodeAt(std::string_view s, std::size_t at) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  if (bytes[at] < 0x80) return {bytes[at], at, at + 1};
  int64_t i = static_cast<int64_t>(at);
  const int64_t length = static_cast<int64_t>(s.size());
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  return {c, at, static_cast<std::size_t>(i)};
}

// The code point that ends at `end`. Steps back over at most three
// continuation bytes and decodes forward from there, so that the answer agrees
// with forward decoding; a sequence that does not end exactly at `end` is
// reported as one ill-formed byte.
CodePoint decodeBefore(std::string_view s, std::size_t end) {
  // An ASCII byte is never part of another sequence.
  if (static_cast<uint8_t>(s[end - 1]) < 0x80)
    return {static_cast<uint8_t>(s[end - 1]), end - 1, end};
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && U8_IS_TRAIL(static_cast<uint8_t>(s[start]))) --start;
  CodePoint cp = decodeAt(s, start);
  if (cp.end == end && cp.value >= 0) return cp;
  return {U_SENTINEL, end - 1, end};
}

constexpr auto kMayStartLineBreak = [] {
  std::array<bool, 256> table{};
  for (int byte : {0x0A, 0x0B, 0x0C, 0x0D, 0xC2, 0xE2}) table[byte] = true;
  return table;
}();

bool isLineBreak(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// In ASCII the only space separator is U+0020.
bool isTrimSpace(UChar32 c) {
  if (c >= 0 && c < 0x80) return c == 0x09 || c == 0x20;
  return c >= 0 && u_charType(c) == U_SPACE_SEPARATOR;
}

bool isWhiteSpace(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

template <typename Predicate>
std::string_view trimWhere(std::string_view s, Predicate trimmed) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const CodePoint cp = decodeAt(s, begin);
    if (!trimmed(cp.value)) break;
    begin = cp.end;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const CodePoint cp = decodeBefore(s, end);
    if (!trimmed(cp.value)) break;
    end = cp.begin;
  }
  return s.substr(begin, end - begin);
}

bool isWellFormed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint cp = decodeAt(s, i);
    if (cp.value < 0) return false;
    i = cp.end;
  }
  return true;
}

bool fitsICU(std::string_view s) {
  return s.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
}

bool defaultLocaleIsTurkic() {
  // Asked once per comparison, so the answer is kept for as long as the
  // default locale's name stays the same.
  thread_local std::string lastLocale;
  thread_local bool lastTurkic = false;
  const char* locale = uloc_getDefault();
  if (locale != nullptr && lastLocale == locale) return lastTurkic;
  char language[ULOC_LANG_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLanguage(locale, language, sizeof language, &status);
  const bool turkic = U_SUCCESS(status) && length < static_cast<int32_t>(sizeof language) &&
                      (std::strcmp(language, "tr") == 0 || std::strcmp(language, "az") == 0);
  if (locale != nullptr) {
    lastLocale = locale;
    lastTurkic = turkic;
  }
  return turkic;
}

// Full case folding; nothing when the folded text would not fit.
std::optional<std::u16string> foldCase(const std::u16string& s, uint32_t options) {
  // Folding may lengthen a text (U+00DF to "ss"); the second call has the
  // exact size.
  std::u16string out(s.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), s.data(),
                                 static_cast<int32_t>(s.size()), options, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = u_strFoldCase(out.data(), length, s.data(), static_cast<int32_t>(s.size()), options,
                           &status);
  }
  if (U_FAILURE(status) || length < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// NFD(fold(NFD(x))): the canonical caseless form of Unicode's default caseless
// matching. With the Turkic rules the text is composed first instead, so that
// a capital I with a combining dot above folds as the dotted capital I (to i)
// rather than as a dotless i followed by a dot.
std::optional<std::u16string> caselessForm(std::string_view s, bool turkic) {
  const std::u16string text = detail::utf16FromUTF8(s);
  const std::u16string prepared =
      turkic ? detail::composeCanonically(text) : detail::decomposeCanonically(text);
  const auto folded =
      foldCase(prepared, turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
  if (!folded) return std::nullopt;
  return detail::decomposeCanonically(*folded);
}

// The code point at `at` (a whole pair where `at` is either half of one).
UChar32 codePointAt(const std::u16string& s, std::size_t at) {
  UChar32 c;
  U16_GET(s.data(), 0, at, s.size(), c);
  return c;
}

// A code point that continues the character before it (a combining mark, a
// spacing mark, a joiner), so that a match may not start or end before it.
bool continuesCharacter(UChar32 c) {
  const auto gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  return gcb == U_GCB_EXTEND || gcb == U_GCB_SPACING_MARK || gcb == U_GCB_ZWJ;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// The test below for ASCII texts, which are most port names: their canonical
// forms are themselves, their full case folding is ASCII lower-casing, and
// none of their characters continues another. The one exception is the
// Turkic rule that folds the capital I to a dotless i, which matches no ASCII
// letter but another capital I.
constexpr auto kAsciiFold = [] {
  std::array<uint16_t, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  return table;
}();
constexpr auto kTurkicAsciiFold = [] {
  auto table = kAsciiFold;
  table['I'] = 0x131;
  return table;
}();

bool asciiContainsIgnoringCase(std::string_view haystack, std::string_view needle, bool turkic) {
  const auto& table = turkic ? kTurkicAsciiFold : kAsciiFold;
  const auto fold = [&table](char c) { return table[static_cast<uint8_t>(c)]; };
  if (needle.size() > haystack.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() && fold(haystack[at + i]) == fold(needle[i])) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

// True when the eight bytes at `bytes` are all printable ASCII (0x20 to
// 0x7F), none of which can start a line break: no byte is below 0x20 and
// none has its high bit set. Lets LineReader pass over a line's body eight
// bytes at a time.
bool eightPrintableAscii(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t belowSpace = (word - kOnes * 0x20) & ~word;
  return ((belowSpace | word) & kHighBits) == 0;
}

}  // namespace

std::optional<std::string_view> LineReader::next() {
  if (done_) return std::nullopt;
  for (std::size_t i = at_; i < s_.size();) {
    if (i + 8 <= s_.size() && eightPrintableAscii(s_.data() + i)) {
      i += 8;
      continue;
    }
    // Every line break is U+000A..U+000D or starts with 0xC2 or 0xE2; the
    // rest need no decoding.
    if (!kMayStartLineBreak[static_cast<uint8_t>(s_[i])]) {
      ++i;
      continue;
    }
    const CodePoint cp = decodeAt(s_, i);
    if (isLineBreak(cp.value)) {
      const std::string_view line = s_.substr(at_, cp.begin - at_);
      at_ = cp.end;
      return line;
    }
    i = cp.end;
  }
  done_ = true;
  return s_.substr(at_);
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  LineReader reader(s);
  while (auto line = reader.next()) lines.push_back(*line);
  return lines;
}

std::string_view trimWhitespace(std::string_view s) { return trimWhere(s, isTrimSpace); }

std::string_view trimWhitespaceAndLineBreaks(std::string_view s) {
  return trimWhere(s, [](UChar32 c) { return isTrimSpace(c) || isLineBreak(c); });
}

std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t wordStart = 0;
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint cp = decodeAt(s, i);
    if (isWhiteSpace(cp.value)) {
      if (cp.begin > wordStart) words.push_back(s.substr(wordStart, cp.begin - wordStart));
      wordStart = cp.end;
    }
    i = cp.end;
  }
  if (s.size() > wordStart) words.push_back(s.substr(wordStart));
  return words;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Ill-formed text has no canonical form; such texts are equal only when
  // byte-identical, so two different damaged texts never compare equal.
  if (!fitsICU(a) || !fitsICU(b) || !isWellFormed(a) || !isWellFormed(b)) return false;
  return detail::decomposeCanonically(detail::utf16FromUTF8(a)) ==
         detail::decomposeCanonically(detail::utf16FromUTF8(b));
}

// Full case folding of both sides rather than a collator: folding has no
// locale-specific contractions or ignorable characters, so "wi-fi" matches
// exactly the texts a reader would expect, and the Turkic option keeps the one
// locale difference in case rules that matters (dotted and dotless i).
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || !fitsICU(haystack) || !fitsICU(needle)) return false;
  const bool turkic = defaultLocaleIsTurkic();
  if (isAscii(haystack) && isAscii(needle)) {
    return asciiContainsIgnoringCase(haystack, needle, turkic);
  }
  const auto h = caselessForm(haystack, turkic);
  const auto n = caselessForm(needle, turkic);
  if (!h || !n || n->empty() || n->size() > h->size()) return false;
  // u_strFindFirst never matches half of a surrogate pair.
  const UChar* begin = h->data();
  const auto length = static_cast<int32_t>(h->size());
  const auto needleLength = static_cast<int32_t>(n->size());
  for (int32_t from = 0; from <= length - needleLength;) {
    const UChar* found = u_strFindFirst(begin + from, length - from, n->data(), needleLength);
    if (found == nullptr) break;
    const auto at = static_cast<std::size_t>(found - begin);
    const std::size_t end = at + n->size();
    const bool startsCharacter = at == 0 || !continuesCharacter(codePointAt(*h, at));
    const bool endsCharacter = end == h->size() || !continuesCharacter(codePointAt(*h, end));
    if (startsCharacter && endsCharacter) return true;
    from = static_cast<int32_t>(at) + 1;
  }
  return false;
}

}  // namespace orvane::text
