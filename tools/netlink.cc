// SPDX-License-Identifier: Apache-2.0
#include "tools/netlink.h"

#include "tools/tool_output.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace orvane::tools {
namespace {

template <int Max>
struct AttributeTable {
  std::array<const nlattr*, Max + 1> at{};
};

template <int Max>
int collectAttribute(const nlattr* attr, void* data) {
  auto* table = static_cast<AttributeTable<Max>*>(data);
  const int type = mnl_attr_get_type(attr);
  if (type <= Max) table->at[type] = attr;
  return MNL_CB_OK;
}

std::vector<std::uint8_t> bytesOf(const nlattr* attr) {
  if (attr == nullptr) return {};
  const auto* data = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
  return {data, data + mnl_attr_get_payload_len(attr)};
}

std::string stringOf(const nlattr* attr) {
  if (attr == nullptr) return {};
  const auto* data = static_cast<const char*>(mnl_attr_get_payload(attr));
  return std::string(data, strnlen(data, mnl_attr_get_payload_len(attr)));
}

template <typename T>
T scalarOf(const nlattr* attr, T fallback) {
  if (attr == nullptr || mnl_attr_get_payload_len(attr) < sizeof(T)) return fallback;
  T value;
  std::memcpy(&value, mnl_attr_get_payload(attr), sizeof(T));
  return value;
}

constexpr time_t kReceiveDeadlineSeconds = 3;

// Sends one request and feeds every reply message to `callback` until the
// kernel ends the exchange (NLMSG_DONE, an acknowledgement, or an error).
// Returns 0 or the errno of the failure.
int transact(nlmsghdr* request, mnl_cb_t callback, void* data) {
  mnl_socket* socket = mnl_socket_open(NETLINK_ROUTE);
  if (socket == nullptr) return errno;
  struct Closer {
    mnl_socket* socket;
    ~Closer() { mnl_socket_close(socket); }
  } closer{socket};

  if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) return errno;
  // Each receive has a deadline, well inside the helper's for the whole run:
  // a kernel that does not answer ends this tool with its own error first.
  const timeval receiveDeadline{kReceiveDeadlineSeconds, 0};
  if (::setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVTIMEO, &receiveDeadline,
                   sizeof receiveDeadline) != 0) {
    return errno;
  }
  const unsigned portId = mnl_socket_get_portid(socket);
  const auto sequence = static_cast<unsigned>(std::time(nullptr));
  request->nlmsg_seq = sequence;
  if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0) return errno;

  // Large enough for one dump message batch on any page size. Left
  // uninitialised: only the bytes the kernel wrote are read, and zeroing it
  // was a tenth of a tool run's instructions.
  constexpr std::size_t kBufferSize = 32768;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket, buffer.get(), kBufferSize);
    if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
    errno = 0;
    const int status =
        mnl_cb_run(buffer.get(), static_cast<size_t>(received), sequence, portId, callback, data);
    if (status == MNL_CB_ERROR) return errno != 0 ? errno : EIO;
    if (status == MNL_CB_STOP) return 0;
  }
}

int parseLink(const nlmsghdr* message, void* data) {
  if (message->nlmsg_type != RTM_NEWLINK) return MNL_CB_OK;
  if (mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg)) return MNL_CB_OK;
  const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  AttributeTable<IFLA_MAX> table;
  if (mnl_attr_parse(message, sizeof(ifinfomsg), collectAttribute<IFLA_MAX>, &table) < 0) {
    return MNL_CB_ERROR;
  }
  LinkState link;
  link.index = info->ifi_index;
  link.type = info->ifi_type;
  link.flags = info->ifi_flags;
  link.name = stringOf(table.at[IFLA_IFNAME]);
  link.mtu = scalarOf<std::uint32_t>(table.at[IFLA_MTU], 0);
  link.operstate = scalarOf<std::uint8_t>(table.at[IFLA_OPERSTATE], IF_OPER_UNKNOWN);
  link.address = bytesOf(table.at[IFLA_ADDRESS]);
  link.permanentAddress = bytesOf(table.at[IFLA_PERM_ADDRESS]);
  link.alias = stringOf(table.at[IFLA_IFALIAS]);
  if (const nlattr* properties = table.at[IFLA_PROP_LIST]) {
    mnl_attr_parse_nested(
        properties,
        [](const nlattr* property, void* names) {
          if (mnl_attr_get_type(property) == IFLA_ALT_IFNAME) {
            static_cast<std::vector<std::string>*>(names)->push_back(stringOf(property));
          }
          return MNL_CB_OK;
        },
        &link.alternativeNames);
  }
  static_cast<std::vector<LinkState>*>(data)->push_back(std::move(link));
  return MNL_CB_OK;
}

int parseAddress(const nlmsghdr* message, void* data) {
  if (message->nlmsg_type != RTM_NEWADDR) return MNL_CB_OK;
  if (mnl_nlmsg_get_payload_len(message) < sizeof(ifaddrmsg)) return MNL_CB_OK;
  const auto* info = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
  AttributeTable<IFA_MAX> table;
  if (mnl_attr_parse(message, sizeof(ifaddrmsg), collectAttribute<IFA_MAX>, &table) < 0) {
    return MNL_CB_ERROR;
  }
  auto* out = static_cast<std::pair<int, std::vector<AddressState>>*>(data);
  if (static_cast<int>(info->ifa_index) != out->first) return MNL_CB_OK;
  AddressState address;
  address.family = info->ifa_family;
  address.prefixLength = info->ifa_prefixlen;
  address.scope = info->ifa_scope;
  address.address = bytesOf(table.at[IFA_ADDRESS]);
  address.local = bytesOf(table.at[IFA_LOCAL]);
  address.broadcast = bytesOf(table.at[IFA_BROADCAST]);
  out->second.push_back(std::move(address));
  return MNL_CB_OK;
}

struct RouteReply {
  bool found = false;
  RouteState route;
  int outputIndex = 0;
};

int parseRoute(const nlmsghdr* message, void* data) {
  if (message->nlmsg_type != RTM_NEWROUTE) return MNL_CB_OK;
  if (mnl_nlmsg_get_payload_len(message) < sizeof(rtmsg)) return MNL_CB_OK;
  const auto* info = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
  AttributeTable<RTA_MAX> table;
  if (mnl_attr_parse(message, sizeof(rtmsg), collectAttribute<RTA_MAX>, &table) < 0) {
    return MNL_CB_ERROR;
  }
  auto* reply = static_cast<RouteReply*>(data);
  reply->found = true;
  reply->route.destinationLength = info->rtm_dst_len;
  reply->route.protocol = info->rtm_protocol;
  reply->route.type = info->rtm_type;
  reply->route.destination = bytesOf(table.at[RTA_DST]);
  reply->route.gateway = bytesOf(table.at[RTA_GATEWAY]);
  reply->outputIndex = scalarOf<std::uint32_t>(table.at[RTA_OIF], 0);

  // A multipath route: report its first next hop, as a Mac shows one.
  const nlattr* multipath = table.at[RTA_MULTIPATH];
  if (reply->outputIndex == 0 && multipath != nullptr &&
      mnl_attr_get_payload_len(multipath) >= sizeof(rtnexthop)) {
    const auto* hop = static_cast<const rtnexthop*>(mnl_attr_get_payload(multipath));
    reply->outputIndex = hop->rtnh_ifindex;
    const std::size_t hopLength =
        std::min<std::size_t>(hop->rtnh_len, mnl_attr_get_payload_len(multipath));
    std::size_t offset = RTNH_ALIGN(sizeof(rtnexthop));
    while (offset + sizeof(nlattr) <= hopLength) {
      const auto* attr =
          reinterpret_cast<const nlattr*>(reinterpret_cast<const char*>(hop) + offset);
      if (attr->nla_len < sizeof(nlattr) || offset + attr->nla_len > hopLength) break;
      if (mnl_attr_get_type(attr) == RTA_GATEWAY) reply->route.gateway = bytesOf(attr);
      offset += MNL_ALIGN(attr->nla_len);
    }
  }
  return MNL_CB_OK;
}

NetlinkResult<LinkState> getLink(int index, const std::string* name) {
  char buffer[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETLINK;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  info->ifi_index = index;
  if (name != nullptr) mnl_attr_put_strz(request, IFLA_IFNAME, name->c_str());
  std::vector<LinkState> links;
  if (const int error = transact(request, parseLink, &links); error != 0) {
    return NetlinkError{error};
  }
  if (links.empty()) return NetlinkError{ENODEV};
  return links.front();
}

}  // namespace

NetlinkResult<std::vector<LinkState>> listLinks() {
  char buffer[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETLINK;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  std::vector<LinkState> links;
  if (const int error = transact(request, parseLink, &links); error != 0) {
    return NetlinkError{error};
  }
  return links;
}

NetlinkResult<LinkState> findLink(const std::string& name) { return getLink(0, &name); }

NetlinkResult<std::vector<AddressState>> listAddresses(int linkIndex) {
  char buffer[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETADDR;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifaddrmsg)));
  info->ifa_family = AF_UNSPEC;
  std::pair<int, std::vector<AddressState>> found{linkIndex, {}};
  if (const int error = transact(request, parseAddress, &found); error != 0) {
    return NetlinkError{error};
  }
  return std::move(found.second);
}

namespace {

// A change to one link: the header and the link's ifinfomsg, for the caller
// to add its attributes to before asking with `acknowledged`.
nlmsghdr* startLinkChange(char* buffer, std::uint16_t type, std::uint16_t flags, int linkIndex) {
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = type;
  request->nlmsg_flags = flags;
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  info->ifi_index = linkIndex;
  return request;
}

NetlinkStatus acknowledged(nlmsghdr* request) {
  if (const int error = transact(request, nullptr, nullptr); error != 0) {
    return NetlinkError{error};
  }
  return {};
}

}  // namespace

NetlinkStatus setLinkAddress(int linkIndex, const std::array<std::uint8_t, 6>& address) {
  char buffer[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* request = startLinkChange(buffer, RTM_SETLINK, NLM_F_REQUEST | NLM_F_ACK, linkIndex);
  mnl_attr_put(request, IFLA_ADDRESS, address.size(), address.data());
  return acknowledged(request);
}

NetlinkStatus addAlternativeName(int linkIndex, const std::string& name) {
  char buffer[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* request = startLinkChange(
      buffer, RTM_NEWLINKPROP, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL | NLM_F_APPEND,
      linkIndex);
  nlattr* properties = mnl_attr_nest_start(request, IFLA_PROP_LIST);
  mnl_attr_put_strz(request, IFLA_ALT_IFNAME, name.c_str());
  mnl_attr_nest_end(request, properties);
  return acknowledged(request);
}

NetlinkStatus setLinkUp(int linkIndex, bool up) {
  char buffer[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* request = startLinkChange(buffer, RTM_SETLINK, NLM_F_REQUEST | NLM_F_ACK, linkIndex);
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_get_payload(request));
  info->ifi_change = IFF_UP;
  info->ifi_flags = up ? IFF_UP : 0;
  return acknowledged(request);
}

NetlinkResult<RouteState> lookupRoute(const std::array<std::uint8_t, 4>& destination) {
  char buffer[MNL_SOCKET_BUFFER_SIZE];
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETROUTE;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  auto* info = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
  info->rtm_family = AF_INET;
  info->rtm_dst_len = 32;
  info->rtm_flags = RTM_F_FIB_MATCH;
  mnl_attr_put(request, RTA_DST, destination.size(), destination.data());
  RouteReply reply;
  if (const int error = transact(request, parseRoute, &reply); error != 0) {
    return NetlinkError{error};
  }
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
