// SPDX-License-Identifier: Apache-2.0
#include "text/normalization.h"

#include <gtest/gtest.h>
#include <unicode/unorm2.h>

#include <string>
#include <vector>

#include "text/text_test_support.h"
#include "text/unicode_text.h"

namespace orvane::text {
namespace {

std::string toUTF8(std::u16string_view s) { return test::utf8Of(s).value_or("(not UTF-16)"); }

std::string icuNormalized(const UNormalizer2* normalizer, std::u16string_view s) {
  const auto normalized = test::icuNormalized(normalizer, s);
  return normalized ? toUTF8(*normalized) : "(ICU failed)";
}

// The normalizations must agree with ICU's own wherever ICU is quick enough
// to ask.
TEST(Normalization, AgreesWithIcu) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::vector<std::string> texts = {
      "",
      "Wi-Fi en0",
      "Caf\u00E9 Cafe\u0301",
      "a\u0301\u0323 a\u0323\u0301",      // reordered, then composed to U+1EA5-like forms
      "\u1EA5\u0323",                     // a composite followed by a lower-class mark
      "\u0301\u0323a",                    // marks before any starter
      "\uD55C\uAE00 \u1112\u1161\u11AB",  // Hangul syllables and their jamo
      "\u1100\u1161\u11A8\u11A8",         // LV + T, then a T that cannot join
      "\u212B \u2126 \u0958",             // singletons and a composition exclusion
      "\u0344 \u0F73",                    // non-starter decompositions
      "e\u0302\u0301\u0323\u0308\u0327\u0316\u031B\u0301\u0360\u0345\u05B0\u0301",  // a long run
      "A\u030A\u0301 \u00C5\u0301",                 // blocked by the same class
      "\U0001D15E\U0001D160 \U00011099\U000110BA",  // outside the BMP
      "I\u0307 \u0130 i\u0307",
  };
  for (const auto& text : texts) {
    const std::u16string s = detail::utf16FromUTF8(text);
    EXPECT_EQ(toUTF8(detail::decomposeCanonically(s)), icuNormalized(nfd, s)) << text;
    EXPECT_EQ(toUTF8(detail::composeCanonically(s)), icuNormalized(nfc, s)) << text;
  }
  // An unpaired surrogate is kept where it stands.
  const std::u16string lone = u"e\u0301" + std::u16string(1, char16_t{0xD800});
  EXPECT_TRUE(detail::decomposeCanonically(lone) == lone);
  EXPECT_TRUE(detail::composeCanonically(lone) == u"\u00E9" + std::u16string(1, char16_t{0xD800}));
}

// ICU's conversion: one U+FFFD for each ill-formed sequence, never more
// units than bytes.
TEST(Normalization, ConvertsUtf8AsIcuDoes) {
  EXPECT_TRUE(detail::utf16FromUTF8("") == u"");
  EXPECT_TRUE(detail::utf16FromUTF8("a\xC3\xA9\xF0\x9D\x85\x9E") == u"a\u00E9\U0001D15E");
  EXPECT_TRUE(detail::utf16FromUTF8("\xF0\x9D\x85") == u"\uFFFD");
  EXPECT_TRUE(detail::utf16FromUTF8("\xFF\xC0\xAFx") == u"\uFFFD\uFFFD\uFFFDx");
}

std::string longRun(const char* base, std::size_t pairs, const char* first, const char* second) {
  std::string text = base;
  for (std::size_t i = 0; i < pairs; ++i) text += std::string(first) + second;
  return text;
}

// ICU's normalizers order a run of combining marks by insertion, so their
// time grows with the square of the run ("a" and alternating U+0301 U+0323).
// The work here is counted in steps, so the test shows the growth itself.
TEST(Normalization, WorkGrowsLinearlyWithRunsOfCombiningMarks) {
  auto stepsOf = [](auto&& work) {
    const std::size_t before = test::normalizationSteps();
    work();
    return test::normalizationSteps() - before;
  };
  std::vector<std::size_t> steps;
  for (std::size_t pairs : {16 * 1024, 64 * 1024}) {
    const std::string alternating = longRun("a", pairs, "\u0301", "\u0323");
    const std::string sorted =
        "a" + longRun("", pairs, "\u0323", "") + longRun("", pairs, "\u0301", "");
    steps.push_back(stepsOf([&] {
      EXPECT_TRUE(canonicallyEqual(alternating, sorted));
      EXPECT_FALSE(canonicallyEqual(alternating, sorted + "\u0301"));
      EXPECT_FALSE(containsIgnoringCase("Wi-Fi" + alternating.substr(1), "wi-fi"));
      EXPECT_TRUE(containsIgnoringCase(alternating + " Ethernet", "ethernet"));
    }));
    // Every character is looked at, so the count cannot be bypassed.
    EXPECT_GE(steps.back(), 2 * pairs);
  }
  // Four times the text: four times the work, give or take, not sixteen.
  EXPECT_LT(steps[1], 5 * steps[0]) << steps[0] << " then " << steps[1];
}

}  // namespace
}  // namespace orvane::text
