// SPDX-License-Identifier: Apache-2.0
// The loops over read(2), pread(2), write(2) and poll(2), and the retry of
// any other call on EINTR: the only ones in the tree. Each retries a call
// that a signal interrupted (EINTR) and stops at the first other error.
// readAvailable and writeAvailable also serve a non-blocking descriptor:
// they return when it has nothing more, or takes nothing more, for now, and
// their caller polls; the others are for blocking descriptors.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/system_failure.h"

namespace orvane {

// One read(2) or write(2), repeated while interrupted: the count, 0 at end
// of file, or -1 with errno set.
ssize_t readRetrying(int fd, void* buffer, std::size_t size);
ssize_t writeRetrying(int fd, const void* buffer, std::size_t size);

// Any other single system call that fails with -1 and errno (waitpid,
// flock, connect, recvfrom, getrandom), repeated while a signal interrupts
// it: its result.
template <typename Call>
auto retryInterrupted(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Writes every byte of `bytes`; a failure says `what` and why.
Status writeAll(int fd, std::string_view bytes, std::string_view what = "cannot write");

// Reads until `size` bytes are in `buffer` or the file ends: the count read.
Result<std::size_t> readFull(int fd, void* buffer, std::size_t size);

// Reads until the file ends or `maxSize` bytes are read, whichever comes
// first; for files whose size stat(2) does not tell (/proc, pipes). A
// failure says `what` and why.
Result<std::string> readToEnd(int fd, std::size_t maxSize, std::string_view what = "cannot read");

// Hands the file to `consume` chunk by chunk until it ends, fails, or
// `consume` returns false (it has seen enough). A failure says `what` and
// why.
template <typename Consume>
Status readChunks(int fd, Consume consume, std::string_view what = "cannot read") {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = readRetrying(fd, buffer, sizeof buffer);
    if (n < 0) return systemFailure(what);
    if (n == 0) return {};
    if (!consume(std::string_view(buffer, static_cast<std::size_t>(n)))) return {};
  }
}

// An error number kept as a number, for a caller that tells errors apart.
struct SystemError {
  int code;
};

// Reads from `offset` on until `size` bytes are in `buffer` or the file
// ends, leaving the file position alone: the count read, or the error.
Result<std::size_t, SystemError> preadFull(int fd, void* buffer, std::size_t size, off_t offset);

// Waits as poll(2) does until one of `fds` is ready or `timeout` has passed
// (a negative timeout waits without end). A call that a signal interrupted
// is repeated for the time left. The count of ready entries, 0 when the
// time passed (each entry's revents says what it is ready for), or the
// error.
Result<int, SystemError> pollReady(std::span<pollfd> fds, std::chrono::milliseconds timeout);

// pollReady for one descriptor: the events it is ready for (revents), 0 when
// the time passed, or the error.
Result<short, SystemError> waitForEvents(int fd, short events, std::chrono::milliseconds timeout);

// Why readAvailable stopped: `buffer` is full, the file ended, or a
// non-blocking descriptor holds nothing more for now.
enum class ReadStop { full, endOfFile, wouldBlock };

// Reads into `buffer` until all `size` bytes are there, the file ends, or a
// non-blocking descriptor has nothing more now. `done` counts the bytes
// already in `buffer` and is left counting them, so a caller that polls
// calls again with it as it was left. `readOnce(char* at, std::size_t n)` is
// one call shaped like read(2), and whichever the descriptor needs (read,
// recv, recvmsg): the count, 0 at end of file, or -1 with errno set.
// Interrupted calls are repeated; any other error stops the loop.
template <typename ReadOnce>
Result<ReadStop, SystemError> readAvailable(char* buffer, std::size_t size, std::size_t& done,
                                            ReadOnce readOnce) {
  while (done < size) {
    const ssize_t n = readOnce(buffer + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return ReadStop::endOfFile;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return ReadStop::wouldBlock;
    } else if (errno != EINTR) {
      return SystemError{errno};
    }
  }
  return ReadStop::full;
}

// Why writeAvailable stopped: every byte is written, or a non-blocking
// descriptor takes no more for now.
enum class WriteStop { all, wouldBlock };

// The other direction of readAvailable: writes from `data` until all `size`
// bytes are written or a non-blocking descriptor takes no more now. `done`
// counts the bytes already written and is left counting them.
// `writeOnce(const char* at, std::size_t n)` is one call shaped like
// write(2) (write, send): the count, or -1 with errno set. Interrupted calls
// are repeated; any other error stops the loop, as does a call that writes
// nothing (EIO), which would otherwise repeat for ever.
template <typename WriteOnce>
Result<WriteStop, SystemError> writeAvailable(const char* data, std::size_t size, std::size_t& done,
                                              WriteOnce writeOnce) {
  while (done < size) {
    const ssize_t n = writeOnce(data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return SystemError{EIO};
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return WriteStop::wouldBlock;
    } else if (errno != EINTR) {
      return SystemError{errno};
    }
  }
  return WriteStop::all;
}

}  // namespace orvane
