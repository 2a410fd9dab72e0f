// SPDX-License-Identifier: Apache-2.0
// The layout of a signed executable: the original bytes, then the code
// directory, the CMS signature, the certificate chain (DER certificates one
// after another) and a fixed trailer with their lengths and a magic text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace orvane::codesign {

inline constexpr std::string_view kSignatureMagic = "~Orvane signature appended~\n";
inline constexpr std::size_t kSignatureTrailerSize = 16 + kSignatureMagic.size();
// Generous for a code directory, one CMS signer or a short chain, small
// enough that a forged trailer cannot make the reader allocate much.
inline constexpr std::size_t kMaxSignaturePart = 64 * 1024;

struct SignatureParts {
  std::string_view content;  // every byte before the signature
  std::string_view codeDirectory;
  std::string_view cms;
  std::string_view chain;
};

// True when the file ends with a signature trailer (whether or not it is sound).
bool hasSignatureTrailer(std::string_view file);

// Splits a signed file. Fails when there is no trailer, a length is zero or
// too large, the parts do not fit in the file, or the content itself ends in
// another signature.
Result<SignatureParts> splitSignedFile(std::string_view file);

// The signed file: content followed by the three parts and the trailer.
Result<std::string> joinSignedFile(const SignatureParts& parts);

}  // namespace orvane::codesign
