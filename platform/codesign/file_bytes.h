// Whole-file reads and atomic replacement, for the signing tool, its tests
// and the root client's record of the helper it verified.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "base/status.h"

namespace orvane::codesign {

// Executables larger than this are not read (and so not admitted).
inline constexpr std::size_t kMaxCodeSize = std::size_t{512} * 1024 * 1024;

// Every byte of an open file from offset 0, whatever its file position.
Result<std::string> readWholeFile(int fd, std::size_t maxSize = kMaxCodeSize);
Result<std::string> readWholeFile(const std::string& path, std::size_t maxSize = kMaxCodeSize);

// Writes a temporary file beside `path` and renames it over `path`, so that
// readers see the old file or the complete new one, never a part.
Status replaceFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace orvane::codesign
