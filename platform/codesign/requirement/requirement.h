// SPDX-License-Identifier: Apache-2.0
// The code-signing requirement language: the forms the helper uses
// (`anchor apple generic`, `identifier "…"`, `certificate leaf[subject.OU] = "…"`)
// joined by `and`, `or` and parentheses. Text that cannot be read admits nobody.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace orvane::codesign {

// What a verified signature tells about the code it covers.
struct SigningFacts {
  bool anchorTrusted = false;  // the chain ends at a trusted anchor
  std::string identifier;      // the signing identifier of the code directory
  std::optional<std::string> leafOrganizationalUnit;  // absent unless exactly one OU
};

class Requirement {
 public:
  // Either the whole text is read, or a Failure says where reading stopped:
  // there is no partly-read requirement that could admit more than intended.
  static Result<Requirement> parse(std::string_view text);

  bool isSatisfiedBy(const SigningFacts& facts) const;

  struct Node;

  Requirement(Requirement&&) noexcept;
  Requirement& operator=(Requirement&&) noexcept;
  ~Requirement();

 private:
  explicit Requirement(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

}  // namespace orvane::codesign
