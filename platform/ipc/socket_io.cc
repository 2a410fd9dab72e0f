#include "platform/ipc/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/ipc/wire.h"

namespace orvane::ipc {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
std::optional<IoFailure> waitFor(int fd, short events, const Deadline& deadline) {
  if (!deadline) return std::nullopt;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return IoFailure{IoFailure::Kind::timedOut};
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n > 0) return std::nullopt;
    if (n < 0 && errno != EINTR) return IoFailure{IoFailure::Kind::failed, errno};
  }
}

// Fills `buffer` completely. `stillAtStart` tells an end of stream before
// the first byte apart from one in the middle.
std::optional<IoFailure> readExact(int fd, char* buffer, std::size_t size, bool stillAtStart,
                                   const Deadline& deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (auto failure = waitFor(fd, POLLIN, deadline)) return failure;
    ssize_t n = ::recv(fd, buffer + done, size - done, deadline ? MSG_DONTWAIT : 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return IoFailure{stillAtStart && done == 0 ? IoFailure::Kind::endOfStream
                                                 : IoFailure::Kind::truncated};
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Without a deadline this is the socket's receive timeout.
      if (!deadline) return IoFailure{IoFailure::Kind::timedOut};
    } else if (errno != EINTR) {
      return IoFailure{IoFailure::Kind::failed, errno};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<IoFailure> sendAll(int fd, std::string_view data, Deadline deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (auto failure = waitFor(fd, POLLOUT, deadline)) return failure;
    int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, flags);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!deadline) return IoFailure{IoFailure::Kind::timedOut};
    } else if (errno != EINTR) {
      return IoFailure{IoFailure::Kind::failed, errno};
    }
  }
  return std::nullopt;
}

std::variant<std::string, IoFailure> readFrameBody(int fd, std::size_t maxBody, Deadline deadline) {
  std::array<std::uint8_t, wire::kLengthPrefixSize> prefix{};
  if (auto failure =
          readExact(fd, reinterpret_cast<char*>(prefix.data()), prefix.size(), true, deadline)) {
    return *failure;
  }
  std::uint32_t length = wire::bodyLength(prefix);
  if (length > maxBody) return IoFailure{IoFailure::Kind::tooLong};
  std::string body(length, '\0');
  if (auto failure = readExact(fd, body.data(), body.size(), false, deadline)) return *failure;
  return body;
}

}  // namespace orvane::ipc
