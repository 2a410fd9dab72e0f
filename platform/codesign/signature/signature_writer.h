// SPDX-License-Identifier: Apache-2.0
// Signing an executable: builds the code directory over its bytes, signs it
// with the leaf key as detached CMS, and appends directory, signature, chain
// and trailer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace orvane::codesign {

struct SigningRequest {
  std::string identifier;
  bool hardenedRuntime = false;
  std::vector<std::pair<std::string, std::string>> entitlements;
  std::string keyPem;    // the leaf's private key
  std::string chainPem;  // the leaf first, then its intermediates
};

// The signed file. The team identifier is the leaf's subject OU. Refuses
// content that already carries a signature.
Result<std::string> signCode(std::string_view content, const SigningRequest& request);

// The bytes before a well-formed signature trailer; fails if there is none.
Result<std::string_view> unsignedContent(std::string_view file);

}  // namespace orvane::codesign
