// SPDX-License-Identifier: Apache-2.0
#include "tools/netlink.h"

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "base/io.h"
#include "base/unique_fd.h"
#include "tools/netlink_message.h"
#include "tools/tool_output.h"

namespace orvane::tools {
namespace {

constexpr time_t kReceiveDeadlineSeconds = 3;

// Sends one request and passes every reply message to `visit` (as
// readReplies does) until the kernel ends the exchange (NLMSG_DONE, an
// acknowledgement, or an error). Returns 0 or the errno of the failure.
template <typename Visit>
int transact(NetlinkRequest& request, Visit&& visit) {
  if (request.tooLarge()) return EMSGSIZE;
  const UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) return errno;
  // Bound to a port the kernel chooses, which its replies name.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return errno;
  }
  socklen_t localLength = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
    return errno;
  }
  if (localLength != sizeof local) return EINVAL;
  // Each receive has a deadline, well inside the helper's for the whole run:
  // a kernel that does not answer ends this tool with its own error first.
  const timeval receiveDeadline{kReceiveDeadlineSeconds, 0};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &receiveDeadline,
                   sizeof receiveDeadline) != 0) {
    return errno;
  }
  const auto sequence = static_cast<std::uint32_t>(std::time(nullptr));
  request.setSequence(sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const NetlinkBytes bytes = request.bytes();
  if (::sendto(socket.get(), bytes.data(), bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return errno;
  }

  // Large enough for one dump message batch on any page size. Left
  // uninitialised: only the bytes the kernel wrote are read, and zeroing it
  // was a tenth of a tool run's instructions.
  constexpr std::size_t kBufferSize = 32768;
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBufferSize]);
  for (;;) {
    sockaddr_nl sender{};
    iovec space{buffer.get(), kBufferSize};
    msghdr received{};
    received.msg_name = &sender;
    received.msg_namelen = sizeof sender;
    received.msg_iov = &space;
    received.msg_iovlen = 1;
    const ssize_t size = retryInterrupted([&] { return ::recvmsg(socket.get(), &received, 0); });
    if (size < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
    if ((received.msg_flags & MSG_TRUNC) != 0) return ENOSPC;
    if (received.msg_namelen != sizeof sender) return EINVAL;
    // Any process may send to this socket's port: only the kernel's
    // datagrams are replies.
    if (sender.nl_pid != 0) continue;
    const NetlinkResult<ReplyProgress> progress = readReplies(
        NetlinkBytes(buffer.get(), static_cast<std::size_t>(size)), sequence, local.nl_pid, visit);
    if (!progress) return progress.error().code;
    if (progress.value() == ReplyProgress::ended) return 0;
  }
}

int noFamilyMessages(std::uint16_t, NetlinkBytes) { return 0; }

NetlinkResult<LinkState> getLink(int index, const std::string* name) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  NetlinkRequest request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK, info);
  if (name != nullptr) request.putString(IFLA_IFNAME, *name);
  std::vector<LinkState> links;
  const int error = transact(request, [&links](std::uint16_t type, NetlinkBytes payload) {
    return readLink(type, payload, links);
  });
  if (error != 0) return NetlinkError{error};
  if (links.empty()) return NetlinkError{ENODEV};
  return links.front();
}

}  // namespace

NetlinkResult<std::vector<LinkState>> listLinks() {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  NetlinkRequest request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, info);
  std::vector<LinkState> links;
  const int error = transact(request, [&links](std::uint16_t type, NetlinkBytes payload) {
    return readLink(type, payload, links);
  });
  if (error != 0) return NetlinkError{error};
  return links;
}

NetlinkResult<LinkState> findLink(const std::string& name) { return getLink(0, &name); }

NetlinkResult<std::vector<AddressState>> listAddresses(int linkIndex) {
  ifaddrmsg info{};
  info.ifa_family = AF_UNSPEC;
  NetlinkRequest request(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, info);
  std::vector<AddressState> addresses;
  const int error =
      transact(request, [&addresses, linkIndex](std::uint16_t type, NetlinkBytes payload) {
        return readAddress(type, payload, linkIndex, addresses);
      });
  if (error != 0) return NetlinkError{error};
  return addresses;
}

namespace {

NetlinkStatus acknowledged(NetlinkRequest& request) {
  if (const int error = transact(request, noFamilyMessages); error != 0) {
    return NetlinkError{error};
  }
  return {};
}

constexpr std::uint16_t kChange = NLM_F_REQUEST | NLM_F_ACK;

ifinfomsg linkHeader(int linkIndex) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = linkIndex;
  return info;
}

}  // namespace

NetlinkStatus setLinkAddress(int linkIndex, const std::array<std::uint8_t, 6>& address) {
  NetlinkRequest request(RTM_SETLINK, kChange, linkHeader(linkIndex));
  request.putBytes(IFLA_ADDRESS, address);
  return acknowledged(request);
}

NetlinkStatus addAlternativeName(int linkIndex, const std::string& name) {
  NetlinkRequest request(RTM_NEWLINKPROP, kChange | NLM_F_CREATE | NLM_F_EXCL | NLM_F_APPEND,
                         linkHeader(linkIndex));
  const std::size_t properties = request.beginNested(IFLA_PROP_LIST);
  request.putString(IFLA_ALT_IFNAME, name);
  request.endNested(properties);
  return acknowledged(request);
}

NetlinkStatus setLinkUp(int linkIndex, bool up) {
  ifinfomsg info = linkHeader(linkIndex);
  info.ifi_change = IFF_UP;
  info.ifi_flags = up ? IFF_UP : 0;
  NetlinkRequest request(RTM_SETLINK, kChange, info);
  return acknowledged(request);
}

NetlinkResult<RouteState> lookupRoute(const std::array<std::uint8_t, 4>& destination) {
  rtmsg info{};
  info.rtm_family = AF_INET;
  info.rtm_dst_len = 32;
  info.rtm_flags = RTM_F_FIB_MATCH;
  NetlinkRequest request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_ACK, info);
  request.putBytes(RTA_DST, destination);
  RouteReply reply;
  const int error = transact(request, [&reply](std::uint16_t type, NetlinkBytes payload) {
    return readRoute(type, payload, reply);
  });
  if (error != 0) return NetlinkError{error};
  if (!reply.found) return NetlinkError{ENETUNREACH};
  if (reply.outputIndex != 0) {
    auto link = getLink(reply.outputIndex, nullptr);
    if (link) {
      reply.route.interface = macNameOf(link.value());
      reply.route.interfaceMtu = link.value().mtu;
    }
  }
  return reply.route;
}

}  // namespace orvane::tools
