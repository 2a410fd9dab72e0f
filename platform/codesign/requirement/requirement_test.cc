// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/requirement/requirement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/codesign/requirement/requirement_test_support.h"

namespace orvane::codesign {
namespace {

using test::satisfiesRequirement;

const SigningFacts kClient{true, "com.orvane.Orvane", "ORV4N3TEAM"};

const std::string kClientRequirement =
    "anchor apple generic and identifier \"com.orvane.Orvane\" and certificate "
    "leaf[subject.OU] = \"ORV4N3TEAM\"";

TEST(RequirementTest, TheHelpersRequirementNeedsAllThreeFacts) {
  struct Case {
    const char* name;
    SigningFacts facts;
    bool satisfied;
  };
  const Case cases[] = {
      {"all facts match", kClient, true},
      {"untrusted anchor", {false, "com.orvane.Orvane", "ORV4N3TEAM"}, false},
      {"other identifier", {true, "com.orvane.Other", "ORV4N3TEAM"}, false},
      {"identifier prefix", {true, "com.orvane.Orvane.helper", "ORV4N3TEAM"}, false},
      {"identifier case", {true, "com.orvane.orvane", "ORV4N3TEAM"}, false},
      {"other OU", {true, "com.orvane.Orvane", "ORV4N3TEAX"}, false},
      {"no single OU", {true, "com.orvane.Orvane", std::nullopt}, false},
      {"empty facts", {}, false},
  };
  auto parsed = Requirement::parse(kClientRequirement);
  ASSERT_TRUE(parsed.ok()) << parsed.error().reason;
  const auto& requirement = parsed.value();
  for (const auto& c : cases) {
    EXPECT_EQ(requirement.isSatisfiedBy(c.facts), c.satisfied) << c.name;
  }
}

TEST(RequirementTest, ReadsTheLanguagesForms) {
  struct Case {
    const char* text;
    bool satisfiedByClient;
  };
  const Case cases[] = {
      {"anchor apple generic", true},
      {"identifier com.orvane.Orvane", true},  // bare word
      {"identifier = \"com.orvane.Orvane\"", true},
      {"identifier \"com.orvane.Other\"", false},
      {"cert leaf[subject.OU] = ORV4N3TEAM", true},
      {"certificate leaf [ subject.OU ] = \"ORV4N3TEAM\"", true},
      {"\tanchor\napple  generic\r\n", true},
      // `and` binds tighter than `or`.
      {"identifier x or identifier com.orvane.Orvane and anchor apple generic", true},
      {"identifier com.orvane.Orvane or identifier x and identifier y", true},
      {"identifier x and identifier y or identifier com.orvane.Orvane", true},
      {"identifier x and (identifier y or identifier com.orvane.Orvane)", false},
      {"(identifier x or identifier com.orvane.Orvane) and anchor apple generic", true},
      {"((((anchor apple generic))))", true},
  };
  for (const auto& c : cases) {
    auto parsed = Requirement::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().reason;
    EXPECT_EQ(parsed.value().isSatisfiedBy(kClient), c.satisfiedByClient) << c.text;
  }
}

TEST(RequirementTest, QuotedStringsKeepEscapedQuotesAndBackslashes) {
  struct Case {
    const char* text;
    const char* identifier;
  };
  const Case cases[] = {
      {R"(identifier "a\"b")", "a\"b"}, {R"(identifier "a\\b")", "a\\b"},
      {R"(identifier "a\\")", "a\\"},   {R"(identifier "with space and or")", "with space and or"},
      {R"r(identifier "(x)")r", "(x)"},
  };
  for (const auto& c : cases) {
    SigningFacts facts = kClient;
    facts.identifier = c.identifier;
    EXPECT_TRUE(satisfiesRequirement(c.text, facts)) << c.text;
    facts.identifier += "x";
    EXPECT_FALSE(satisfiesRequirement(c.text, facts)) << c.text;
  }
}

// Text that cannot be read admits nobody, not even a peer with every fact.
TEST(RequirementTest, UnreadableTextFailsClosed) {
  const std::string deep = std::string(100, '(') + "anchor apple generic" + std::string(100, ')');
  const char* const texts[] = {
      "",
      "   ",
      "anchor",
      "anchor apple",
      "anchor apple anything",
      "anchor trusted",
      "identifier",
      "identifier \"\"",
      "identifier \"unterminated",
      "identifier \"ends in backslash\\",
      R"(identifier "bad \n escape")",
      "identifier and",
      "identifier com.orvane.Orvane and",
      "and anchor apple generic",
      "anchor apple generic or",
      "anchor apple generic anchor apple generic",
      "(anchor apple generic",
      "anchor apple generic)",
      "()",
      "certificate leaf[subject.CN] = \"ORV4N3TEAM\"",
      "certificate root[subject.OU] = \"ORV4N3TEAM\"",
      "certificate leaf[subject.OU] \"ORV4N3TEAM\"",
      "certificate leaf[subject.OU = \"ORV4N3TEAM\"",
      "identifier com.orvane.Orvane; anchor apple generic",
      "!identifier x",
      "ANCHOR APPLE GENERIC",
      "identifier \"com.orvane.Orvane\" AND anchor apple generic",
      "identifier com.orvane.Orvane*",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(Requirement::parse(text).ok()) << text;
    EXPECT_FALSE(satisfiesRequirement(text, kClient)) << text;
  }
  EXPECT_FALSE(satisfiesRequirement(deep, kClient));
  EXPECT_FALSE(satisfiesRequirement(std::string("anchor apple generic\0", 21), kClient));
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Long chains of `and` and `or` must neither overflow the stack while they are
// parsed, evaluated or destroyed, nor be read without bound.
TEST(RequirementTest, ChainsOfTermsAreReadFlatAndBounded) {
  const std::string orChain = repeated("identifier x or ", 199) + "identifier com.orvane.Orvane";
  EXPECT_TRUE(satisfiesRequirement(orChain, kClient));
  const std::string andChain = repeated("anchor apple generic and ", 199) + "identifier x";
  EXPECT_FALSE(satisfiesRequirement(andChain, kClient));
  EXPECT_TRUE(satisfiesRequirement(
      repeated("anchor apple generic and ", 199) + "identifier com.orvane.Orvane", kClient));
  // Chains at every level of the deepest nesting allowed.
  const std::string nested = repeated("(identifier x or ", 63) + "anchor apple generic" +
                             repeated(" and identifier com.orvane.Orvane)", 63);
  EXPECT_TRUE(satisfiesRequirement(nested, kClient));

  for (const char* joiner : {" and ", " or "}) {
    const std::string huge =
        repeated(std::string("anchor apple generic") + joiner, 700000) + "anchor apple generic";
    auto parsed = Requirement::parse(huge);
    ASSERT_FALSE(parsed.ok()) << joiner;
    EXPECT_NE(parsed.error().reason.find("too many terms"), std::string::npos)
        << parsed.error().reason;
  }
}

// The growth of the process's peak resident memory while `work` runs.
std::size_t peakGrowthKiB(const std::function<void()>& work) {
  auto statusKiB = [](std::string_view field) -> std::size_t {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size()));
    }
    ADD_FAILURE() << "no " << field << " in /proc/self/status";
    return 0;
  };
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const std::size_t before = statusKiB("VmRSS:");
  work();
  return statusKiB("VmHWM:") - before;
}

// A hostile text is refused where the grammar first fails, without reading it
// all into tokens first (that took fifty times the text's size).
TEST(RequirementTest, HostileTextIsRefusedWithoutReadingItAll) {
  const std::size_t kSize = 16 * 1024 * 1024;
  const std::string texts[] = {
      std::string(kSize, '('),
      repeated("identifier x and ", kSize / 17),
      "anchor apple generic " + std::string(kSize, ')'),
  };
  for (const auto& text : texts) {
    std::size_t growth =
        peakGrowthKiB([&] { EXPECT_FALSE(Requirement::parse(text).ok()) << text.substr(0, 40); });
    EXPECT_LT(growth, 16u * 1024) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace orvane::codesign
