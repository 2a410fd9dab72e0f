// SPDX-License-Identifier: Apache-2.0
// Whole files: read at once, bounded, and replaced atomically.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/status.h"

namespace orvane {

// Every byte of an open regular file from offset 0, whatever its file
// position. Refuses a file larger than `maxSize`, and one that changes size
// while it is read.
Result<std::string> readWholeFile(int fd, std::size_t maxSize);
Result<std::string> readWholeFile(const std::string& path, std::size_t maxSize);

// Writes a temporary file beside `path` and renames it over `path`, so that
// readers see the old file or the complete new one, never a part.
Status replaceFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace orvane
