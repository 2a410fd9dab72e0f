// SPDX-License-Identifier: Apache-2.0
#include "text/unicode_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>
#include <vector>

namespace orvane::text {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

struct SplitCase {
  const char* label;
  std::string input;
  std::vector<std::string> lines;
};

TEST(SplitLines, EveryBreakEndsALineAndEmptyLinesStay) {
  const std::vector<SplitCase> cases = {
      {"empty text is one empty line", "", {""}},
      {"no break", "abc", {"abc"}},
      {"LF", "a\nb", {"a", "b"}},
      {"CR LF gives an empty line", "a\r\nb", {"a", "", "b"}},
      {"trailing break", "a\n", {"a", ""}},
      {"vertical tab and form feed", "a\vb\fc", {"a", "b", "c"}},
      {"NEL U+0085", "a\u0085b", {"a", "b"}},
      {"LINE SEPARATOR U+2028", "a\u2028b", {"a", "b"}},
      {"PARAGRAPH SEPARATOR U+2029", "a\u2029b", {"a", "b"}},
      {"U+2027 is no break", "a\u2027b", {"a\u2027b"}},
      {"truncated U+2028 is no break", "a\xE2\x80", {"a\xE2\x80"}},
      {"lone C2 before a break", "a\xC2\nb", {"a\xC2", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strings(splitLines(c.input)), c.lines) << c.label;
  }
}

// The reader passes over printable ASCII eight bytes at a time: a break at
// any offset from those eight-byte steps, and a step that ends inside a
// multi-byte break, must still end the line there.
TEST(SplitLines, BreaksAtEveryOffsetFromTheEightByteSteps) {
  for (std::string_view lineBreak : {"\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
    for (std::size_t before = 0; before < 20; ++before) {
      const std::string first(before, 'a');
      const std::string second = "bcdefghijklmnopq\tr";
      const std::string text = first + std::string(lineBreak) + second;
      EXPECT_EQ(strings(splitLines(text)), (std::vector<std::string>{first, second}))
          << ::testing::PrintToString(text);
    }
  }
}

struct TrimCase {
  const char* label;
  std::string input;
  std::string whitespace;  // trimWhitespace
  std::string both;        // trimWhitespaceAndLineBreaks
};

TEST(Trim, RemovesTabAndSpaceSeparatorsAndOptionallyBreaks) {
  const std::vector<TrimCase> cases = {
      {"tabs and spaces", "\t  x y \t", "x y", "x y"},
      {"no-break space, em space, ideographic space", "\u00A0\u2003x\u3000", "x", "x"},
      {"line breaks stay unless asked", "\r\n x\r\n", "\r\n x\r\n", "x"},
      {"U+2028 at the end", "x\u2028", "x\u2028", "x"},
      {"zero-width space is not Zs", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"a bare A0 byte is not a no-break space", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
      {"only blanks", " \t\u00A0 ", "", ""},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimWhitespace(c.input), c.whitespace) << c.label;
    EXPECT_EQ(trimWhitespaceAndLineBreaks(c.input), c.both) << c.label;
  }
}

TEST(SplitWords, SplitsAtWhiteSpaceAndDropsEmptyWords) {
  EXPECT_THAT(strings(splitWords("  inet\t\t192.168.1.2 \u00A0netmask  ")),
              ElementsAre("inet", "192.168.1.2", "netmask"));
  EXPECT_THAT(strings(splitWords("a\u2028b\u0085c")), ElementsAre("a", "b", "c"));
  EXPECT_THAT(strings(splitWords("a\u200Bb")), ElementsAre("a\u200Bb"));
  EXPECT_THAT(splitWords(" \t "), IsEmpty());
  EXPECT_THAT(splitWords(""), IsEmpty());
}

struct EqualCase {
  const char* label;
  std::string a;
  std::string b;
  bool equal;
};

TEST(CanonicallyEqual, ComparesCanonicalEquivalenceCaseSensitively) {
  const std::vector<EqualCase> cases = {
      {"composed vs decomposed", "Caf\u00E9", "Cafe\u0301", true},
      {"angstrom sign vs A with ring", "\u212B", "\u00C5", true},
      {"order of combining marks", "a\u0301\u0323", "a\u0323\u0301", true},
      {"case matters", "Wi-Fi", "wi-fi", false},
      {"compatibility forms differ", "\uFB01", "fi", false},
      {"different letters", "en0", "en1", false},
      {"identical ill-formed bytes", "\xFF", "\xFF", true},
      {"different ill-formed bytes", "\xFF", "\xFE", false},
      {"ill-formed vs replacement character", "\xFF", "\uFFFD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.label;
    EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal) << c.label;
  }
}

// Sets ICU's default locale for one test and restores it afterwards.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : saved_(uloc_getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(name, &status);
  }
  ~ScopedLocale() {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(saved_.c_str(), &status);
  }

 private:
  std::string saved_;
};

struct ContainsCase {
  const char* label;
  const char* locale;
  std::string haystack;
  std::string needle;
  bool contained;
};

TEST(ContainsIgnoringCase, FollowsTheLocaleCaseRules) {
  const std::vector<ContainsCase> cases = {
      {"upper case name", "en_US", "WI-FI", "wi-fi", true},
      {"mixed case word inside", "en_US", "Thunderbolt Ethernet Slot 1", "ethernet", true},
      {"AirPort", "en_US", "AirPort", "airport", true},
      {"full folding of sharp s", "en_US", "STRASSE", "stra\u00DFe", true},
      {"composed haystack, decomposed needle", "en_US", "Caf\u00E9 LAN", "cafe\u0301", true},
      {"match may not end inside a character", "en_US", "e\u0301", "e", false},
      {"base letter alone does not match accented", "en_US", "Cafe\u0301", "cafe", false},
      {"absent word", "en_US", "Bluetooth PAN", "ethernet", false},
      {"empty needle", "en_US", "Wi-Fi", "", false},
      {"ill-formed bytes around a word", "en_US",
       "\xFF"
       "Ethernet\xC2",
       "ethernet", true},
      {"Turkish: dotted i matches", "tr_TR", "Wi-Fi", "wi-fi", true},
      {"Turkish: capital I is dotless", "tr_TR", "WI-FI", "wi-fi", false},
      {"Turkish: capital dotted I", "tr_TR", "W\u0130-F\u0130", "wi-fi", true},
      {"Turkish: I with a combining dot", "tr_TR", "WI\u0307-FI\u0307", "wi-fi", true},
      {"Azerbaijani uses the Turkic rules", "az", "WI-FI", "wi-fi", false},
      {"Turkish: capital I matches capital I", "tr_TR", "WI-FI", "WI-FI", true},
      {"Turkish: dotless i matches capital I", "tr_TR", "WI-FI", "w\u0131-f\u0131", true},
  };
  for (const auto& c : cases) {
    ScopedLocale locale(c.locale);
    EXPECT_EQ(containsIgnoringCase(c.haystack, c.needle), c.contained) << c.label;
  }
}

// Truncated, overlong, surrogate and stray bytes, at the ends and in between.
TEST(IllFormedInput, StaysInBoundsEverywhere) {
  const std::vector<std::string> inputs = {
      "\xE2",
      "\xE2\x80",
      "x\xE2\x80",
      "\xF0\x9F\x98",
      "\xC0\x80",
      "\xED\xA0\x80",
      "\x80\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      " \xC2",
      "\xC2 ",
      "\xA0\xC2\xA0",
      "\n\xE2\x80\xA8\xE2\x80",
      std::string("a\0b", 3),
  };
  for (const auto& s : inputs) {
    const auto within = [&](std::string_view v) {
      return v.empty() || (v.data() >= s.data() && v.data() + v.size() <= s.data() + s.size());
    };
    std::size_t total = 0;
    for (auto line : splitLines(s)) {
      EXPECT_TRUE(within(line));
      total += line.size();
    }
    EXPECT_LE(total, s.size());
    EXPECT_TRUE(within(trimWhitespace(s)));
    EXPECT_TRUE(within(trimWhitespaceAndLineBreaks(s)));
    for (auto word : splitWords(s)) EXPECT_TRUE(within(word));
    EXPECT_TRUE(canonicallyEqual(s, s));
    EXPECT_FALSE(canonicallyEqual(s, s + "x"));
    EXPECT_FALSE(containsIgnoringCase(s, "ethernet"));
  }
}

}  // namespace
}  // namespace orvane::text
