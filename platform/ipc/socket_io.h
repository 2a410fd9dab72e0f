// Whole-frame reads and writes on a connected stream socket, shared by the
// helper's connections and the client. Retries interrupted calls, never
// raises SIGPIPE, and honours an optional deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
// by the socket's own send timeout.
std::optional<IoFailure> sendAll(int fd, std::string_view data, Deadline deadline = std::nullopt);

// Reads one frame's length prefix and body; returns the body. A body longer
// than `maxBody` is not read.
std::variant<std::string, IoFailure> readFrameBody(int fd, std::size_t maxBody,
                                                   Deadline deadline = std::nullopt);

// Like readFrameBody, and every byte must come from the process `sender`:
// bytes another process sent on the same socket (one it was handed, or
// inherited) fail as `failed` with EPERM. The socket must have had
// SO_PASSCRED on since before the frame was sent.
std::variant<std::string, IoFailure> readFrameBodyFrom(int fd, std::size_t maxBody, pid_t sender);

}  // namespace orvane::ipc
