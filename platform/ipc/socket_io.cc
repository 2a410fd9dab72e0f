// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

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

// recv, or with an expected sender recvmsg, which reports the credentials of
// the process that sent the bytes (a stream read never spans two senders).
ssize_t receive(int fd, char* buffer, std::size_t size, int flags,
                std::optional<pid_t> expectedSender, bool& foreign) {
  if (!expectedSender) return ::recv(fd, buffer, size, flags);
  iovec data{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
  if (n <= 0) return n;
  bool fromSender = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials;
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      fromSender = credentials.pid == *expectedSender;
    }
  }
  foreign = !fromSender || (message.msg_flags & MSG_CTRUNC) != 0;
  return n;
}

// Fills `buffer` completely. `stillAtStart` tells an end of stream before
// the first byte apart from one in the middle.
std::optional<IoFailure> readExact(int fd, char* buffer, std::size_t size, bool stillAtStart,
                                   const Deadline& deadline,
                                   std::optional<pid_t> expectedSender = std::nullopt) {
  std::size_t done = 0;
  while (done < size) {
    if (auto failure = waitFor(fd, POLLIN, deadline)) return failure;
    bool foreign = false;
    ssize_t n = receive(fd, buffer + done, size - done, deadline ? MSG_DONTWAIT : 0, expectedSender,
                        foreign);
    if (n > 0 && foreign) return IoFailure{IoFailure::Kind::failed, EPERM};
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

StatusOf<IoFailure> sendAll(int fd, std::string_view data, Deadline deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (auto failure = waitFor(fd, POLLOUT, deadline)) return *failure;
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
  return {};
}

namespace {

std::variant<std::string, IoFailure> readFrame(int fd, std::size_t maxBody, Deadline deadline,
                                               std::optional<pid_t> sender) {
  std::array<std::uint8_t, wire::kLengthPrefixSize> prefix{};
  if (auto failure = readExact(fd, reinterpret_cast<char*>(prefix.data()), prefix.size(), true,
                               deadline, sender)) {
    return *failure;
  }
  std::uint32_t length = wire::bodyLength(prefix);
  if (length > maxBody) return IoFailure{IoFailure::Kind::tooLong};
  std::string body(length, '\0');
  if (auto failure = readExact(fd, body.data(), body.size(), false, deadline, sender)) {
    return *failure;
  }
  return body;
}

}  // namespace

std::variant<std::string, IoFailure> readFrameBody(int fd, std::size_t maxBody, Deadline deadline) {
  return readFrame(fd, maxBody, deadline, std::nullopt);
}

std::variant<std::string, IoFailure> readFrameBodyFrom(int fd, std::size_t maxBody, pid_t sender) {
  return readFrame(fd, maxBody, std::nullopt, sender);
}

std::variant<FrameReader::NeedMore, std::string, IoFailure> FrameReader::readAvailable(int fd) {
  // Reads into `buffer` until it is full; false once the socket has no more now.
  auto fill = [&](char* buffer, std::size_t size, std::size_t& done,
                  bool atStart) -> std::variant<bool, IoFailure> {
    while (done < size) {
      bool foreign = false;
      ssize_t n = receive(fd, buffer + done, size - done, MSG_DONTWAIT, sender_, foreign);
      if (n > 0 && foreign) return IoFailure{IoFailure::Kind::failed, EPERM};
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0) {
        return IoFailure{atStart && done == 0 ? IoFailure::Kind::endOfStream
                                              : IoFailure::Kind::truncated};
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return false;
      } else if (errno != EINTR) {
        return IoFailure{IoFailure::Kind::failed, errno};
      }
    }
    return true;
  };

  if (prefixRead_ < prefix_.size()) {
    auto got = fill(prefix_.data(), prefix_.size(), prefixRead_, true);
    if (auto* failure = std::get_if<IoFailure>(&got)) return *failure;
    if (!std::get<bool>(got)) return NeedMore{};
    std::array<std::uint8_t, wire::kLengthPrefixSize> prefix{};
    std::memcpy(prefix.data(), prefix_.data(), prefix.size());
    std::uint32_t length = wire::bodyLength(prefix);
    if (length > maxBody_) return IoFailure{IoFailure::Kind::tooLong};
    body_.assign(length, '\0');
    bodyRead_ = 0;
  }
  auto got = fill(body_.data(), body_.size(), bodyRead_, false);
  if (auto* failure = std::get_if<IoFailure>(&got)) return *failure;
  if (!std::get<bool>(got)) return NeedMore{};
  prefixRead_ = 0;
  return std::exchange(body_, std::string());
}

}  // namespace orvane::ipc
