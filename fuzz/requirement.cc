// SPDX-License-Identifier: Apache-2.0
// The requirement language. Text that does not parse is never satisfied;
// text that parses is judged the same way every time, and only through the
// facts it names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/codesign/requirement/requirement.h"
#include "platform/codesign/requirement/requirement_test_support.h"

using orvane::codesign::Requirement;
using orvane::codesign::SigningFacts;
using orvane::codesign::test::satisfiesRequirement;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SigningFacts everything{true, "com.orvane.Orvane", "ORV4N3TEAM"};
  const SigningFacts nothing{};
  auto parsed = Requirement::parse(text);
  if (!parsed) {
    FUZZ_CHECK(!satisfiesRequirement(text, everything));
    FUZZ_CHECK(!satisfiesRequirement(text, nothing));
    return 0;
  }
  const Requirement& requirement = parsed.value();
  // Facts named by the text itself, so that the identifier and OU terms can
  // be met, too.
  const std::size_t quote = text.find('"');
  const std::size_t end = quote == std::string_view::npos ? quote : text.find('"', quote + 1);
  const std::string named =
      end == std::string_view::npos ? "x" : std::string(text.substr(quote + 1, end - quote - 1));
  for (const SigningFacts& facts :
       {everything, nothing, SigningFacts{true, named, named}, SigningFacts{false, named, {}}}) {
    const bool satisfied = requirement.isSatisfiedBy(facts);
    FUZZ_CHECK(satisfiesRequirement(text, facts) == satisfied);
  }
  // Every term asks for a fact (the language has no negation, and no term
  // names an empty identifier): facts that are all missing satisfy nothing.
  FUZZ_CHECK(!requirement.isSatisfiedBy(SigningFacts{false, "", std::nullopt}));
  return 0;
}
