// SPDX-License-Identifier: Apache-2.0
#include "base/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace orvane {
namespace {

Result<int> parseDigit(char c) {
  if (c < '0' || c > '9') return Failure{std::string("not a digit: ") + c};
  return c - '0';
}

// The propagation idiom across value types.
Result<std::string> twoDigits(const std::string& text) {
  if (text.size() != 2) return Failure{"two characters wanted"};
  Result<int> tens = parseDigit(text[0]);
  if (!tens) return tens.error();
  Result<int> ones = parseDigit(text[1]);
  if (!ones) return ones.error();
  return std::to_string(tens.value() * 10 + ones.value());
}

TEST(ResultTest, CarriesTheValueOrTheFirstFailureUp) {
  Result<std::string> good = twoDigits("42");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "42");

  Result<std::string> bad = twoDigits("4x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().reason, "not a digit: x");
}

TEST(ResultTest, AFalseValueIsStillAValue) {
  Result<bool> no = false;
  EXPECT_TRUE(no.ok());
  EXPECT_TRUE(static_cast<bool>(no));
  EXPECT_FALSE(no.value());
}

TEST(ResultTest, MovesAValueThatCannotBeCopied) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

struct Code {
  int number = 0;
  friend bool operator==(const Code&, const Code&) = default;
};

TEST(ResultTest, EqualOnlyToTheSameValueOrTheSameError) {
  struct Case {
    const char* label;
    Result<int, Code> a;
    Result<int, Code> b;
    bool equal;
  } cases[] = {
      {"same value", 1, 1, true},
      {"other value", 1, 2, false},
      {"a value and an error of the same number", 1, Code{1}, false},
      {"same error", Code{3}, Code{3}, true},
      {"other error", Code{3}, Code{4}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.label;
    EXPECT_EQ(c.b == c.a, c.equal) << c.label;
  }
}

struct Refusal {
  int code = 0;
};

TEST(ResultTest, TakesAnErrorTypeOfItsOwn) {
  Result<std::string, Refusal> refused = Refusal{3};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 3);

  StatusOf<Refusal> status = refused.error();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, 3);
  EXPECT_TRUE(StatusOf<Refusal>{}.ok());
}

// Asking for the side that is not there is a fault in the caller: it must end
// the process with words, never hand out a reference to nothing.
TEST(ResultDeathTest, AskingForTheMissingSideEndsTheProcess) {
  Result<std::string> failed = Failure{"no"};
  Result<std::string> held = std::string("yes");
  EXPECT_DEATH((void)failed.value(), "value\\(\\) of a failed Result");
  EXPECT_DEATH((void)held.error(), "error\\(\\) of a Result that holds a value");
  EXPECT_DEATH((void)Status{}.error(), "error\\(\\) of a Status that is done");
}

}  // namespace
}  // namespace orvane
