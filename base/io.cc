// SPDX-License-Identifier: Apache-2.0
#include "base/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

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

Result<std::size_t, SystemError> preadFull(int fd, void* buffer, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done,
                              offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError{errno};
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<int, SystemError> pollReady(std::span<pollfd> fds, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool endless = timeout.count() < 0;
  const Clock::time_point deadline = Clock::now() + (endless ? Clock::duration{} : timeout);
  for (;;) {
    int wait = -1;
    if (!endless) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    }
    const int ready = ::poll(fds.data(), fds.size(), wait);
    if (ready >= 0) return ready;
    if (errno != EINTR) return SystemError{errno};
  }
}

Result<short, SystemError> waitForEvents(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  Result<int, SystemError> ready = pollReady(std::span(&entry, 1), timeout);
  if (!ready) return ready.error();
  return entry.revents;
}

Result<std::string> readToEnd(int fd, std::size_t maxSize, std::string_view what) {
  std::string bytes;
  Status read = readChunks(
      fd,
      [&](std::string_view chunk) {
        bytes.append(chunk.substr(0, maxSize - bytes.size()));
        return bytes.size() < maxSize;
      },
      what);
  if (!read) return read.error();
  return bytes;
}

}  // namespace orvane
