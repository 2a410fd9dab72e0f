// SPDX-License-Identifier: Apache-2.0
// The loops over read(2) and write(2): the only ones in the tree. Each
// retries a call that a signal interrupted (EINTR) and stops at the first
// other error. For blocking descriptors; a non-blocking one passes EAGAIN
// back to its caller, who polls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/system_failure.h"

namespace orvane {

// One read(2) or write(2), repeated while interrupted: the count, 0 at end
// of file, or -1 with errno set.
ssize_t readRetrying(int fd, void* buffer, std::size_t size);
ssize_t writeRetrying(int fd, const void* buffer, std::size_t size);

// Writes every byte of `bytes`; a failure says `what` and why.
Status writeAll(int fd, std::string_view bytes, std::string_view what = "cannot write");

// Reads until `size` bytes are in `buffer` or the file ends: the count read.
Result<std::size_t> readFull(int fd, void* buffer, std::size_t size);

// Reads until the file ends or `maxSize` bytes are read, whichever comes
// first; for files whose size stat(2) does not tell (/proc, pipes).
Result<std::string> readToEnd(int fd, std::size_t maxSize);

// Hands the file to `consume` chunk by chunk until it ends, fails, or
// `consume` returns false (it has seen enough).
template <typename Consume>
Status readChunks(int fd, Consume consume) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = readRetrying(fd, buffer, sizeof buffer);
    if (n < 0) return systemFailure("cannot read");
    if (n == 0) return {};
    if (!consume(std::string_view(buffer, static_cast<std::size_t>(n)))) return {};
  }
}

}  // namespace orvane
