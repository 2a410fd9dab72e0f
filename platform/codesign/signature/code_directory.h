// SPDX-License-Identifier: Apache-2.0
// The code directory: the signed description of an executable (identifier,
// team, flags, entitlements, and the length and SHA-256 of the bytes it
// covers). Its byte encoding is what the CMS signature signs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace orvane::codesign {

inline constexpr std::uint32_t kHardenedRuntimeFlag = 0x00010000;
inline constexpr std::uint32_t kKnownFlags = kHardenedRuntimeFlag;

struct CodeDirectory {
  std::string identifier;
  std::string teamIdentifier;
  std::uint32_t flags = 0;
  std::vector<std::pair<std::string, std::string>> entitlements;  // in signing order
  std::uint64_t signedLength = 0;                                 // bytes before the signature
  std::array<std::uint8_t, 32> contentDigest{};                   // SHA-256 of those bytes

  bool hardenedRuntime() const { return (flags & kHardenedRuntimeFlag) != 0; }
  bool operator==(const CodeDirectory&) const = default;
};

// Fails for texts the encoding cannot carry (empty identifier, NUL bytes,
// over-long fields, unknown flags, a key given twice).
Result<std::string> encodeCodeDirectory(const CodeDirectory& directory);

// Strict: every length must fit, nothing may follow, and anything
// encodeCodeDirectory would refuse is refused here as well.
Result<CodeDirectory> decodeCodeDirectory(std::string_view bytes);

}  // namespace orvane::codesign
