// SPDX-License-Identifier: Apache-2.0
// Whole-file reads bounded by the largest executable admitted. The reading
// itself is base/file_bytes.h; this adds only the bound code signing uses.
#pragma once

#include <cstddef>
#include <string>

#include "base/file_bytes.h"
#include "base/status.h"

namespace orvane::codesign {

// Executables larger than this are not read (and so not admitted).
inline constexpr std::size_t kMaxCodeSize = std::size_t{512} * 1024 * 1024;

inline Result<std::string> readWholeFile(int fd, std::size_t maxSize = kMaxCodeSize) {
  return orvane::readWholeFile(fd, maxSize);
}
inline Result<std::string> readWholeFile(const std::string& path,
                                         std::size_t maxSize = kMaxCodeSize) {
  return orvane::readWholeFile(path, maxSize);
}
using orvane::replaceFileAtomically;

}  // namespace orvane::codesign
