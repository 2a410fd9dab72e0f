#include "platform/codesign/requirement.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::codesign {
namespace {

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
  ASSERT_TRUE(std::holds_alternative<Requirement>(parsed)) << std::get<Failure>(parsed).reason;
  const auto& requirement = std::get<Requirement>(parsed);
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
    ASSERT_TRUE(std::holds_alternative<Requirement>(parsed))
        << c.text << ": " << std::get<Failure>(parsed).reason;
    EXPECT_EQ(std::get<Requirement>(parsed).isSatisfiedBy(kClient), c.satisfiedByClient) << c.text;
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
    EXPECT_TRUE(std::holds_alternative<Failure>(Requirement::parse(text))) << text;
    EXPECT_FALSE(satisfiesRequirement(text, kClient)) << text;
  }
  EXPECT_FALSE(satisfiesRequirement(deep, kClient));
  EXPECT_FALSE(satisfiesRequirement(std::string("anchor apple generic\0", 21), kClient));
}

}  // namespace
}  // namespace orvane::codesign
