// SPDX-License-Identifier: Apache-2.0
// Whole-frame reads and writes on a connected stream socket, shared by the
// helper's connections and the client. Retries interrupted calls, never
// raises SIGPIPE, and honours an optional deadline.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace orvane::ipc {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct IoFailure {
  enum class Kind {
    endOfStream,  // the peer closed before the first byte of a frame
    truncated,    // the peer closed in the middle of a frame
    tooLong,      // the announced body exceeds the caller's limit
    timedOut,
    failed,  // a socket error; `error` holds errno
  };
  Kind kind;
  int error = 0;
};

// Writes all of `data`. Without a deadline a blocking write is bounded only
// by the socket's own send timeout. Returns done when every byte was
// written, else the failure (some bytes may have been written).
StatusOf<IoFailure> sendAll(int fd, std::string_view data, Deadline deadline = std::nullopt);

// Reads one frame's length prefix and body; returns the body. A body longer
// than `maxBody` is not read.
Result<std::string, IoFailure> readFrameBody(int fd, std::size_t maxBody,
                                             Deadline deadline = std::nullopt);

// Reads frames from a non-blocking socket as their bytes arrive, never
// waiting: the caller polls. Every byte must come from the process `sender`:
// bytes another process sent on the same socket (one it was handed, or
// inherited) fail as `failed` with EPERM. The socket must have had
// SO_PASSCRED on since before the frame was sent.
class FrameReader {
 public:
  FrameReader(std::size_t maxBody, pid_t sender) : maxBody_(maxBody), sender_(sender) {}

  // Reads what the socket holds now, never past the end of the current
  // frame. Yields the body once the frame is complete, nothing (an empty
  // optional) while it is not, or why the stream cannot go on.
  Result<std::optional<std::string>, IoFailure> readAvailable(int fd);

 private:
  const std::size_t maxBody_;
  const pid_t sender_;
  std::array<char, 4> prefix_{};
  std::size_t prefixRead_ = 0;
  std::string body_;
  std::size_t bodyRead_ = 0;
};

}  // namespace orvane::ipc
