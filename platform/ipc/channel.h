// SPDX-License-Identifier: Apache-2.0
// The socket of one connection and its outgoing queue, shared by the
// connection's thread and the reply callbacks it hands out. Queuing a frame
// never waits for the peer: what the socket does not take at once is written
// by the connection's thread as the peer reads. A peer that lets more than a
// bound of unsent bytes pile up is cut off; once the channel is broken or
// shut down, later frames are dropped quietly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "protocol/mac_service_protocol.h"

namespace orvane::ipc {

class Channel {
 public:
  Channel(UniqueFd fd, std::size_t maxUnsentBytes);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int fd() const { return fd_.get(); }
  // Readable after a frame was queued that the socket did not take at once,
  // so that the connection's thread starts writing it. -1 when the system
  // had no descriptor to spare (the connection is then not served).
  int wakeFd() const { return wakeFd_.get(); }

  // Queues one encoded frame and writes as much as the socket takes now.
  // False when the channel is (now) broken: the frame would take the unsent
  // bytes past the bound, or the socket failed.
  bool enqueue(std::string frame);
  void sendReply(std::uint64_t requestId, ReplyOutcome outcome);

  // Writes queued bytes that the socket takes now, without waiting. False
  // when the channel is broken.
  bool flush();
  std::size_t unsentBytes();
  // Empties the wake descriptor after it was readable.
  void clearWake();

  // True once the peer has closed or shut down its side, or the channel is
  // broken: nobody will read a reply any more.
  bool peerHasGone() const;

  // Ends both directions; the peer sees the end of the stream. Safe from any
  // thread, any number of times.
  void shutdown();

 private:
  bool writeLocked() REQUIRES(mutex_);
  void breakLocked() REQUIRES(mutex_);

  const UniqueFd fd_;
  const UniqueFd wakeFd_;
  const std::size_t maxUnsentBytes_;
  // The channel's write lock. Replies queue under the service's request
  // lock, so this one comes after it (helper/service.h has the order).
  Mutex mutex_;
  std::string unsent_ GUARDED_BY(mutex_);
  std::size_t written_ GUARDED_BY(mutex_) = 0;  // bytes of unsent_ already written
  std::atomic<bool> broken_ = false;
};

}  // namespace orvane::ipc
