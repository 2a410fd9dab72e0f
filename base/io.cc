// SPDX-License-Identifier: Apache-2.0
#include "base/io.h"

#include <unistd.h>

#include <cerrno>

namespace orvane {

ssize_t readRetrying(int fd, void* buffer, std::size_t size) {
  ssize_t n;
  while ((n = ::read(fd, buffer, size)) < 0 && errno == EINTR) {
  }
  return n;
}

ssize_t writeRetrying(int fd, const void* buffer, std::size_t size) {
  ssize_t n;
  while ((n = ::write(fd, buffer, size)) < 0 && errno == EINTR) {
  }
  return n;
}

Status writeAll(int fd, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    const ssize_t n = writeRetrying(fd, bytes.data(), bytes.size());
    if (n < 0) return systemFailure(what);
    if (n == 0) return systemFailure(what, EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> readFull(int fd, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = readRetrying(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0) return systemFailure("cannot read");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<std::string> readToEnd(int fd, std::size_t maxSize) {
  std::string bytes;
  Status read = readChunks(fd, [&](std::string_view chunk) {
    bytes.append(chunk.substr(0, maxSize - bytes.size()));
    return bytes.size() < maxSize;
  });
  if (!read) return read.error();
  return bytes;
}

}  // namespace orvane
