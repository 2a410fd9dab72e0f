// SPDX-License-Identifier: Apache-2.0
// Link events from the kernel: an rtnetlink socket subscribed to the link
// group (RTMGRP_LINK), which needs no privilege. The window watches its
// descriptor in the main loop and lists the ports again when a link comes,
// goes or changes (its address, its carrier), instead of asking the helper
// in a loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/status.h"
#include "base/unique_fd.h"

namespace orvane::app {

// Whether a datagram from the socket holds a link message (new or removed
// link). A truncated or malformed message ends the walk; what came before it
// still counts.
bool holdsLinkChange(std::span<const std::uint8_t> datagram);

class LinkEvents {
 public:
  // A non-blocking socket bound to the link group.
  static Result<LinkEvents> open();

  int fd() const { return fd_.get(); }

  // Reads every datagram waiting (never blocks); true when one held a link
  // change, or when the kernel dropped messages (ENOBUFS), after which the
  // list may be stale.
  bool drain();

 private:
  explicit LinkEvents(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace orvane::app
