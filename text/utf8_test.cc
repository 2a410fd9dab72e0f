// SPDX-License-Identifier: Apache-2.0
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::text {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct DecodingCase {
  const char* label;
  std::string bytes;
  std::string text;
};

class DecodeUTF8RepairingTest : public testing::TestWithParam<DecodingCase> {};

TEST_P(DecodeUTF8RepairingTest, RepairsOnlyIllFormedSequences) {
  EXPECT_EQ(decodeUTF8Repairing(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUTF8RepairingTest,
    testing::Values(
        DecodingCase{"empty", "", ""},
        DecodingCase{"ascii_with_nul_and_breaks", std::string("a\0b\r\n", 5),
                     std::string("a\0b\r\n", 5)},
        DecodingCase{"well_formed_two_three_four_bytes",
                     "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
                     "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
        DecodingCase{"ff_inside_text",
                     "ab\xFF"
                     "cd",
                     "ab" + kFFFD + "cd"},
        DecodingCase{"lone_continuation", "\x80", kFFFD},
        DecodingCase{"truncated_three_byte_is_one_replacement", "\xE2\x82x", kFFFD + "x"},
        DecodingCase{"truncated_at_end", "ok\xF0\x9F\x98", "ok" + kFFFD},
        DecodingCase{"overlong_two_byte", "\xC0\xAF", kFFFD + kFFFD},
        DecodingCase{"overlong_three_byte", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        DecodingCase{"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        DecodingCase{"above_max_code_point", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        // The worked example of maximal-subpart replacement in the standard.
        DecodingCase{"standard_example",
                     "a\xF1\x80\x80\xE1\x80\xC2"
                     "b\x80"
                     "c\x80\xBF"
                     "d",
                     "a" + kFFFD + kFFFD + kFFFD + "b" + kFFFD + "c" + kFFFD + kFFFD + "d"}),
    [](const testing::TestParamInfo<DecodingCase>& info) { return info.param.label; });

TEST(IsValidUTF8, RefusesEveryIllFormedSequence) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xe2\x80\xa8", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xff", false},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
      {"a\xe2\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(isValidUTF8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace orvane::text
