// SPDX-License-Identifier: Apache-2.0
// Test support for the requirement language: a text read and judged in one
// step, for tables of texts. Programs read their requirement once and keep
// the Requirement.
#pragma once

#include <string_view>

#include "platform/codesign/requirement/requirement.h"

namespace orvane::codesign::test {

// A text that does not parse is never satisfied.
inline bool satisfiesRequirement(std::string_view requirementText, const SigningFacts& facts) {
  auto requirement = Requirement::parse(requirementText);
  return requirement.ok() && requirement.value().isSatisfiedBy(facts);
}

}  // namespace orvane::codesign::test
