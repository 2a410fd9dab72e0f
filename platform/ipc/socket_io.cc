// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/io.h"
#include "platform/ipc/wire.h"

namespace orvane::ipc {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
StatusOf<IoFailure> waitFor(int fd, short events, const Deadline& deadline) {
  if (!deadline) return {};
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return IoFailure{IoFailure::Kind::timedOut};
    Result<short, SystemError> ready = waitForEvents(
        fd, events, std::min<std::chrono::milliseconds>(left, std::chrono::minutes(1)));
    if (!ready) return IoFailure{IoFailure::Kind::failed, ready.error().code};
    if (ready.value() != 0) return {};
  }
}

// One recvmsg, which reports the credentials of the process that sent the
// bytes (a stream read never spans two senders). Bytes from any process but
// `expectedSender` fail the call with EPERM.
ssize_t receiveFrom(int fd, char* buffer, std::size_t size, int flags, pid_t expectedSender) {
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
      fromSender = credentials.pid == expectedSender;
    }
  }
  if (!fromSender || (message.msg_flags & MSG_CTRUNC) != 0) {
    errno = EPERM;
    return -1;
  }
  return n;
}

// The end of the stream before the first byte of a frame, or within one.
IoFailure endedAt(bool frameStart) {
  return IoFailure{frameStart ? IoFailure::Kind::endOfStream : IoFailure::Kind::truncated};
}

// Fills `buffer` completely. `stillAtStart` tells an end of stream before
// the first byte apart from one in the middle.
StatusOf<IoFailure> readExact(int fd, char* buffer, std::size_t size, bool stillAtStart,
                              const Deadline& deadline) {
  const int flags = deadline ? MSG_DONTWAIT : 0;
  std::size_t done = 0;
  while (done < size) {
    if (StatusOf<IoFailure> ready = waitFor(fd, POLLIN, deadline); !ready) return ready;
    Result<ReadStop, SystemError> stop = readAvailable(
        buffer, size, done, [&](char* at, std::size_t n) { return ::recv(fd, at, n, flags); });
    if (!stop) return IoFailure{IoFailure::Kind::failed, stop.error().code};
    if (stop.value() == ReadStop::endOfFile) return endedAt(stillAtStart && done == 0);
    // Without a deadline this is the socket's receive timeout.
    if (stop.value() == ReadStop::wouldBlock && !deadline) {
      return IoFailure{IoFailure::Kind::timedOut};
    }
  }
  return {};
}

}  // namespace

StatusOf<IoFailure> sendAll(int fd, std::string_view data, Deadline deadline) {
  const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  std::size_t done = 0;
  while (done < data.size()) {
    if (StatusOf<IoFailure> ready = waitFor(fd, POLLOUT, deadline); !ready) return ready;
    Result<WriteStop, SystemError> stop =
        writeAvailable(data.data(), data.size(), done,
                       [&](const char* at, std::size_t n) { return ::send(fd, at, n, flags); });
    if (!stop) return IoFailure{IoFailure::Kind::failed, stop.error().code};
    // Without a deadline this is the socket's send timeout.
    if (stop.value() == WriteStop::wouldBlock && !deadline) {
      return IoFailure{IoFailure::Kind::timedOut};
    }
  }
  return {};
}

Result<std::string, IoFailure> readFrameBody(int fd, std::size_t maxBody, Deadline deadline) {
  std::array<std::uint8_t, wire::kLengthPrefixSize> prefix{};
  if (StatusOf<IoFailure> read =
          readExact(fd, reinterpret_cast<char*>(prefix.data()), prefix.size(), true, deadline);
      !read) {
    return read.error();
  }
  std::uint32_t length = wire::bodyLength(prefix);
  if (length > maxBody) return IoFailure{IoFailure::Kind::tooLong};
  std::string body(length, '\0');
  if (StatusOf<IoFailure> read = readExact(fd, body.data(), body.size(), false, deadline); !read) {
    return read.error();
  }
  return body;
}

Result<std::optional<std::string>, IoFailure> FrameReader::readAvailable(int fd) {
  using Body = std::optional<std::string>;
  auto receiveNow = [&](char* at, std::size_t n) {
    return receiveFrom(fd, at, n, MSG_DONTWAIT, sender_);
  };
  if (prefixRead_ < prefix_.size()) {
    Result<ReadStop, SystemError> stop =
        orvane::readAvailable(prefix_.data(), prefix_.size(), prefixRead_, receiveNow);
    if (!stop) return IoFailure{IoFailure::Kind::failed, stop.error().code};
    if (stop.value() == ReadStop::endOfFile) return endedAt(prefixRead_ == 0);
    if (stop.value() == ReadStop::wouldBlock) return Body();
    std::array<std::uint8_t, wire::kLengthPrefixSize> prefix{};
    std::memcpy(prefix.data(), prefix_.data(), prefix.size());
    std::uint32_t length = wire::bodyLength(prefix);
    if (length > maxBody_) return IoFailure{IoFailure::Kind::tooLong};
    body_.assign(length, '\0');
    bodyRead_ = 0;
  }
  Result<ReadStop, SystemError> stop =
      orvane::readAvailable(body_.data(), body_.size(), bodyRead_, receiveNow);
  if (!stop) return IoFailure{IoFailure::Kind::failed, stop.error().code};
  if (stop.value() == ReadStop::endOfFile) return endedAt(false);
  if (stop.value() == ReadStop::wouldBlock) return Body();
  prefixRead_ = 0;
  return Body(std::exchange(body_, std::string()));
}

}  // namespace orvane::ipc
