// The socket of one connection, shared by the connection's thread and the
// reply callbacks it hands out. Writes are whole frames under one lock; once
// a write fails or the connection ends, later replies are dropped quietly.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "protocol/mac_service_protocol.h"

namespace orvane::ipc {

class Channel {
 public:
  explicit Channel(UniqueFd fd) : fd_(std::move(fd)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int fd() const { return fd_.get(); }

  // Sends one encoded frame; false when the channel is (now) broken.
  bool send(std::string_view frame);
  void sendReply(std::uint64_t requestId, ReplyOutcome outcome);

  // Ends both directions; the peer sees the end of the stream. Safe from any
  // thread, any number of times.
  void shutdown();

 private:
  const UniqueFd fd_;
  std::mutex writeMutex_;
  std::atomic<bool> broken_ = false;
};

}  // namespace orvane::ipc
