// SPDX-License-Identifier: Apache-2.0
// Verifying a signed executable's bytes: the trailer, the digest of the
// content, the CMS signature over the code directory and the chain up to a
// trusted anchor for code signing. Only a fully verified file yields facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/codesign/requirement/requirement.h"
#include "platform/codesign/signature/code_directory.h"
#include "platform/codesign/signature/trust_anchors.h"

namespace orvane::codesign {

struct SignatureDescription {
  CodeDirectory codeDirectory;
  std::string leafSubject;  // one line, RFC 2253 form
  std::optional<std::string> leafOrganizationalUnit;
};

struct VerifiedCode {
  SignatureDescription signature;
  // A verified chain always ends at a trusted anchor.
  SigningFacts facts() const;
};

Result<VerifiedCode> verifyCode(std::string_view file, const TrustAnchors& anchors);

// Verified, and the facts satisfy `requirement`. The content is hashed
// last, only once the signature over the code directory, the chain and the
// requirement all hold.
Result<VerifiedCode> verifyCodeAgainst(std::string_view file, const TrustAnchors& anchors,
                                       const Requirement& requirement);

// The same for the open file `fd`, read piece by piece rather than held or
// mapped whole: memory stays small for any size, and a file cut short while
// it is read fails rather than faulting.
Result<VerifiedCode> verifyCodeFileAgainst(int fd, const TrustAnchors& anchors,
                                           const Requirement& requirement);

// The requirement text read for a check: a text that does not parse fails,
// saying so.
Result<Requirement> readRequirement(std::string_view text);

// The two checks above for a requirement text, read first with
// readRequirement (for the tool and one-off checks; the helper reads its
// requirement once).
Result<VerifiedCode> verifyCodeAgainst(std::string_view file, const TrustAnchors& anchors,
                                       std::string_view requirementText);
Result<VerifiedCode> verifyCodeFileAgainst(int fd, const TrustAnchors& anchors,
                                           std::string_view requirementText);

// Reads the signature without judging it (for display only): no digest, CMS
// or chain check.
Result<SignatureDescription> describeSignature(std::string_view file);

}  // namespace orvane::codesign
