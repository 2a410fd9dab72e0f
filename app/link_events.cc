// SPDX-License-Identifier: Apache-2.0
#include "app/link_events.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "base/io.h"
#include "base/system_failure.h"

namespace orvane::app {

bool holdsLinkChange(std::span<const std::uint8_t> datagram) {
  std::size_t offset = 0;
  while (datagram.size() - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + offset, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size() - offset) {
      return false;
    }
    if (header.nlmsg_type == RTM_NEWLINK || header.nlmsg_type == RTM_DELLINK) return true;
    const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step > datagram.size() - offset) break;
    offset += step;
  }
  return false;
}

Result<LinkEvents> LinkEvents::open() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd.valid()) return systemFailure("cannot open a netlink socket");
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return systemFailure("cannot join the link group");
  }
  return LinkEvents(std::move(fd));
}

bool LinkEvents::drain() {
  bool changed = false;
  std::array<std::uint8_t, 16384> buffer;
  for (;;) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = retryInterrupted([&] {
      return ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                        reinterpret_cast<sockaddr*>(&from), &fromLength);
    });
    if (n < 0) {
      if (errno == ENOBUFS) {
        changed = true;
        continue;
      }
      return changed;  // EAGAIN: nothing more waiting
    }
    // Only the kernel's messages (port 0) count; another process may send to
    // a netlink socket.
    if (from.nl_pid != 0) continue;
    if (holdsLinkChange(std::span(buffer.data(), static_cast<std::size_t>(n)))) changed = true;
  }
}

}  // namespace orvane::app
