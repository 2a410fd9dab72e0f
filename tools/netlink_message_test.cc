// SPDX-License-Identifier: Apache-2.0
#include "tools/netlink_message.h"

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace orvane::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSequence = 1234;
constexpr std::uint32_t kPort = 77;

template <typename T>
void appendValue(Bytes& bytes, const T& value) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), data, data + sizeof value);
}

void pad(Bytes& bytes, std::size_t alignment) {
  while (bytes.size() % alignment != 0) bytes.push_back(0);
}

// One attribute as the kernel writes it: its header, its payload, padding.
Bytes attribute(std::uint16_t type, const Bytes& payload) {
  Bytes bytes;
  appendValue(bytes, nlattr{static_cast<std::uint16_t>(NLA_HDRLEN + payload.size()), type});
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  pad(bytes, NLA_ALIGNTO);
  return bytes;
}

Bytes text(const std::string& value) {
  Bytes bytes(value.begin(), value.end());
  bytes.push_back(0);
  return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

template <typename FamilyHeader>
Bytes payloadOf(const FamilyHeader& header, const Bytes& attributes) {
  Bytes bytes;
  appendValue(bytes, header);
  pad(bytes, NLMSG_ALIGNTO);
  bytes.insert(bytes.end(), attributes.begin(), attributes.end());
  return bytes;
}

// One message: its header (with this exchange's numbers unless told
// otherwise), its payload, padding.
Bytes message(std::uint16_t type, const Bytes& payload, std::uint16_t flags = 0,
              std::uint32_t sequence = kSequence, std::uint32_t port = kPort) {
  Bytes bytes;
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size());
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  header.nlmsg_pid = port;
  appendValue(bytes, header);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  pad(bytes, NLMSG_ALIGNTO);
  return bytes;
}

Bytes errorMessage(int error) {
  nlmsgerr body{};
  body.error = error;
  Bytes payload;
  appendValue(payload, body);
  return message(NLMSG_ERROR, payload);
}

Bytes linkMessage(int index, const std::string& name) {
  ifinfomsg info{};
  info.ifi_index = index;
  return message(RTM_NEWLINK, payloadOf(info, attribute(IFLA_IFNAME, text(name))));
}

// What readReplies made of a datagram: the types it passed on, and its answer.
struct Read {
  std::vector<std::uint16_t> types;
  int error = 0;  // 0 when it answered a progress
  bool ended = false;
};

Read readAll(const Bytes& datagram, int visitorError = 0) {
  Read read;
  const auto result = readReplies(datagram, kSequence, kPort,
                                  [&read, visitorError](std::uint16_t type, NetlinkBytes) {
                                    read.types.push_back(type);
                                    return visitorError;
                                  });
  if (!result) {
    read.error = result.error().code;
  } else {
    read.ended = result.value() == ReplyProgress::ended;
  }
  return read;
}

TEST(NetlinkReplies, AreReadUpToTheEndOfTheExchangeOrItsFirstFault) {
  const Bytes link = linkMessage(2, "eth0");
  Bytes headerOnly;
  appendValue(headerOnly, nlmsghdr{NLMSG_HDRLEN, RTM_NEWLINK, 0, kSequence, kPort});
  Bytes lengthBelowHeader = link;
  lengthBelowHeader[0] = NLMSG_HDRLEN - 1;
  Bytes lengthPastEnd = link;
  lengthPastEnd[0] = static_cast<std::uint8_t>(link.size() + 4);
  Bytes unpaddedLast = linkMessage(2, "eth01");  // a 5-byte name: 3 bytes of padding
  unpaddedLast.resize(unpaddedLast.size() - 2);
  unpaddedLast[0] = static_cast<std::uint8_t>(unpaddedLast.size());
  Bytes shortError = errorMessage(-EPERM);
  shortError.resize(NLMSG_HDRLEN + 2);
  shortError[0] = static_cast<std::uint8_t>(shortError.size());

  struct Case {
    const char* what;
    Bytes datagram;
    std::vector<std::uint16_t> types;
    int error;
    bool ended;
  };
  const Case cases[] = {
      {"nothing", {}, {}, 0, false},
      {"a dump's part", join({link, link}), {RTM_NEWLINK, RTM_NEWLINK}, 0, false},
      {"a dump's end", join({link, message(NLMSG_DONE, {0, 0, 0, 0})}), {RTM_NEWLINK}, 0, true},
      {"a dump that failed part way",
       join({link, message(NLMSG_DONE, {0xa6, 0xff, 0xff, 0xff})}),
       {RTM_NEWLINK},
       EMSGSIZE,
       false},
      {"a dump's end without its number",
       join({link, message(NLMSG_DONE, {})}),
       {RTM_NEWLINK},
       0,
       true},
      {"nothing after the end", join({message(NLMSG_DONE, {}), link}), {}, 0, true},
      {"an acknowledgement", join({link, errorMessage(0)}), {RTM_NEWLINK}, 0, true},
      {"a refusal", errorMessage(-EBUSY), {}, EBUSY, false},
      {"a positive error", errorMessage(EPERM), {}, EPERM, false},
      {"an error no errno has", errorMessage(INT_MIN), {}, EBADMSG, false},
      {"an error message too short", shortError, {}, EBADMSG, false},
      {"a no-op and an overrun",
       join({message(NLMSG_NOOP, {}), message(NLMSG_OVERRUN, {}), link}),
       {RTM_NEWLINK},
       0,
       false},
      {"a header cut short", Bytes(link.begin(), link.begin() + 10), {}, EBADMSG, false},
      {"a whole message, then part of a header",
       join({link, Bytes(5, 0)}),
       {RTM_NEWLINK},
       EBADMSG,
       false},
      {"a length below the header's", lengthBelowHeader, {}, EBADMSG, false},
      {"a length past the datagram", lengthPastEnd, {}, EBADMSG, false},
      {"the last message unpadded", unpaddedLast, {RTM_NEWLINK}, 0, false},
      {"a header alone", headerOnly, {RTM_NEWLINK}, 0, false},
      {"another request's", message(RTM_NEWLINK, {}, 0, kSequence + 1), {}, ESRCH, false},
      {"another socket's", message(RTM_NEWLINK, {}, 0, kSequence, kPort + 1), {}, ESRCH, false},
      {"numbers not said", message(RTM_NEWLINK, {}, 0, 0, 0), {RTM_NEWLINK}, 0, false},
      {"a dump the kernel found changing",
       join({link, message(RTM_NEWLINK, {}, NLM_F_DUMP_INTR)}),
       {RTM_NEWLINK},
       EINTR,
       false},
  };
  for (const Case& c : cases) {
    const Read read = readAll(c.datagram);
    EXPECT_EQ(read.types, c.types) << c.what;
    EXPECT_EQ(read.error, c.error) << c.what;
    EXPECT_EQ(read.ended, c.ended) << c.what;
  }
}

TEST(NetlinkReplies, AReaderRefusingAMessageEndsTheExchangeWithItsError) {
  const Read read = readAll(join({linkMessage(1, "lo"), linkMessage(2, "eth0")}), EBADMSG);
  EXPECT_EQ(read.types, std::vector<std::uint16_t>{RTM_NEWLINK});
  EXPECT_EQ(read.error, EBADMSG);
}

TEST(NetlinkAttributes, AreWholeOrTheListIsMalformed) {
  Bytes nested = attribute(IFLA_PROP_LIST, {});
  nested[2] = IFLA_PROP_LIST;
  nested[3] = NLA_F_NESTED >> 8;
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::uint16_t> types;
    bool wellFormed;
  };
  const Case cases[] = {
      {"none", {}, {}, true},
      {"padding alone", {0, 0, 0}, {}, true},
      {"an empty payload", attribute(3, {}), {3}, true},
      {"two", join({attribute(3, text("a")), attribute(4, {1, 2, 3, 4, 5})}), {3, 4}, true},
      {"the last unpadded", {5, 0, 9, 0, 0x2a}, {9}, true},
      {"the flag bits taken off the type", nested, {IFLA_PROP_LIST}, true},
      {"a length below the header's", {3, 0, 1, 0, 0, 0, 0, 0}, {}, false},
      {"a zero length", {0, 0, 1, 0}, {}, false},
      {"a length past the end", {12, 0, 1, 0, 0, 0, 0, 0}, {}, false},
      {"the second cut short", join({attribute(3, {}), {8, 0, 4, 0, 0}}), {3}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> types;
    const bool wellFormed = forEachAttribute(
        c.bytes, [&types](const NetlinkAttribute& attribute) { types.push_back(attribute.type); });
    EXPECT_EQ(types, c.types) << c.what;
    EXPECT_EQ(wellFormed, c.wellFormed) << c.what;
  }
}

TEST(NetlinkLinks, AreReadWithTheirNamesAddressesAndAlternativeNames) {
  ifinfomsg info{};
  info.ifi_index = 4;
  info.ifi_type = 1;
  info.ifi_flags = IFF_UP;
  const Bytes attributes = join({
      attribute(IFLA_IFNAME, text("enp3s0")), attribute(IFLA_MTU, {0xdc, 0x05, 0, 0}),
      attribute(IFLA_OPERSTATE, {IF_OPER_UP}), attribute(IFLA_ADDRESS, {2, 0, 0, 0, 0, 1}),
      attribute(IFLA_PERM_ADDRESS, {0, 0x11, 0x22, 0x33, 0x44, 0x55}),
      attribute(IFLA_IFALIAS, text("Dock")),
      attribute(IFLA_PROP_LIST, join({attribute(IFLA_ALT_IFNAME, text("en1")),
                                      attribute(IFLA_ALT_IFNAME, text("wired"))})),
      attribute(IFLA_MAX + 1, {1, 2, 3}),  // newer than this build: passed over
  });
  std::vector<LinkState> links;
  ASSERT_EQ(readLink(RTM_NEWLINK, payloadOf(info, attributes), links), 0);
  ASSERT_EQ(links.size(), 1u);
  const LinkState& link = links[0];
  EXPECT_EQ(link.index, 4);
  EXPECT_EQ(link.type, 1);
  EXPECT_EQ(link.flags, unsigned{IFF_UP});
  EXPECT_EQ(link.name, "enp3s0");
  EXPECT_EQ(link.mtu, 1500u);
  EXPECT_EQ(link.operstate, IF_OPER_UP);
  EXPECT_EQ(link.address, (LinkLayerAddress{2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(link.permanentAddress, (LinkLayerAddress{0, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(link.alias, "Dock");
  EXPECT_EQ(link.alternativeNames, (std::vector<std::string>{"en1", "wired"}));
}

TEST(NetlinkLinks, MalformedOnesFailAndShortValuesFallBack) {
  ifinfomsg info{};
  Bytes headerCut;
  appendValue(headerCut, info);
  headerCut.resize(sizeof info - 1);
  struct Case {
    const char* what;
    Bytes payload;
    int error;
    std::string name;
    unsigned mtu;
    std::uint8_t operstate;
    std::vector<std::string> alternativeNames;
  };
  const Case cases[] = {
      {"no attributes", payloadOf(info, {}), 0, "", 0, IF_OPER_UNKNOWN, {}},
      {"a family header cut short", headerCut, EBADMSG, "", 0, 0, {}},
      {"a name without its NUL",
       payloadOf(info, attribute(IFLA_IFNAME, {'e', 't', 'h'})),
       0,
       "eth",
       0,
       IF_OPER_UNKNOWN,
       {}},
      {"a name with bytes after its NUL",
       payloadOf(info, attribute(IFLA_IFNAME, {'e', 't', 'h', 0, 'x'})),
       0,
       "eth",
       0,
       IF_OPER_UNKNOWN,
       {}},
      {"an MTU too short",
       payloadOf(info, attribute(IFLA_MTU, {1, 2})),
       0,
       "",
       0,
       IF_OPER_UNKNOWN,
       {}},
      {"an empty operational state",
       payloadOf(info, attribute(IFLA_OPERSTATE, {})),
       0,
       "",
       0,
       IF_OPER_UNKNOWN,
       {}},
      {"attributes cut short",
       payloadOf(info, Bytes{8, 0, IFLA_IFNAME, 0, 'e'}),
       EBADMSG,
       "",
       0,
       0,
       {}},
      {"a property list cut short",
       payloadOf(info, attribute(IFLA_PROP_LIST, {12, 0, IFLA_ALT_IFNAME, 0, 'e', 'n', '1', 0})),
       EBADMSG,
       "",
       0,
       0,
       {}},
      {"an empty property list",
       payloadOf(info, attribute(IFLA_PROP_LIST, {})),
       0,
       "",
       0,
       IF_OPER_UNKNOWN,
       {}},
  };
  for (const Case& c : cases) {
    std::vector<LinkState> links;
    EXPECT_EQ(readLink(RTM_NEWLINK, c.payload, links), c.error) << c.what;
    if (c.error != 0) {
      EXPECT_TRUE(links.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(links.size(), 1u) << c.what;
    EXPECT_EQ(links[0].name, c.name) << c.what;
    EXPECT_EQ(links[0].mtu, c.mtu) << c.what;
    EXPECT_EQ(links[0].operstate, c.operstate) << c.what;
    EXPECT_EQ(links[0].alternativeNames, c.alternativeNames) << c.what;
  }
  // Another message type is not a link, whatever it holds.
  std::vector<LinkState> links;
  EXPECT_EQ(readLink(RTM_NEWADDR, {}, links), 0);
  EXPECT_TRUE(links.empty());
}

TEST(NetlinkAddresses, AreKeptForTheLinkAskedAboutOnly) {
  const auto address = [](std::uint32_t index, const Bytes& attributes) {
    ifaddrmsg info{};
    info.ifa_family = AF_INET;
    info.ifa_prefixlen = 24;
    info.ifa_index = index;
    return payloadOf(info, attributes);
  };
  const Bytes ip = {10, 0, 1, 2};
  std::vector<AddressState> addresses;
  EXPECT_EQ(readAddress(RTM_NEWADDR,
                        address(3, join({attribute(IFA_ADDRESS, ip), attribute(IFA_LOCAL, ip),
                                         attribute(IFA_BROADCAST, {10, 0, 1, 255})})),
                        3, addresses),
            0);
  EXPECT_EQ(readAddress(RTM_NEWADDR, address(4, attribute(IFA_ADDRESS, ip)), 3, addresses), 0);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].family, AF_INET);
  EXPECT_EQ(addresses[0].prefixLength, 24);
  EXPECT_EQ(addresses[0].local, ip);
  EXPECT_EQ(addresses[0].broadcast, (Bytes{10, 0, 1, 255}));

  // A malformed message fails even when it is another link's: it cannot be
  // told whose it is.
  EXPECT_EQ(readAddress(RTM_NEWADDR, Bytes(sizeof(ifaddrmsg) - 1, 0), 3, addresses), EBADMSG);
  EXPECT_EQ(readAddress(RTM_NEWADDR, address(4, {9, 0, 1, 0}), 3, addresses), EBADMSG);
  EXPECT_EQ(addresses.size(), 1u);
}

TEST(NetlinkRoutes, NameTheirOutputLinkOrTheFirstNextHopsAndStayInsideTheirBytes) {
  rtmsg info{};
  info.rtm_family = AF_INET;
  const auto hop = [](std::uint16_t length, int index, const Bytes& attributes) {
    rtnexthop header{};
    header.rtnh_len = length;
    header.rtnh_ifindex = index;
    Bytes bytes;
    appendValue(bytes, header);
    bytes.insert(bytes.end(), attributes.begin(), attributes.end());
    return bytes;
  };
  const Bytes gateway = attribute(RTA_GATEWAY, {10, 0, 0, 1});
  const auto hopLength = static_cast<std::uint16_t>(sizeof(rtnexthop) + gateway.size());
  struct Case {
    const char* what;
    Bytes attributes;
    int error;
    int outputIndex;
    Bytes gateway;
  };
  const Case cases[] = {
      {"an output link", join({attribute(RTA_OIF, {5, 0, 0, 0}), gateway}), 0, 5, {10, 0, 0, 1}},
      {"next hops",
       attribute(RTA_MULTIPATH, join({hop(hopLength, 6, gateway), hop(8, 7, {})})),
       0,
       6,
       {10, 0, 0, 1}},
      {"a next hop without attributes", attribute(RTA_MULTIPATH, hop(8, 6, {})), 0, 6, {}},
      {"a next hop longer than its list",
       attribute(RTA_MULTIPATH, hop(64, 6, gateway)),
       EBADMSG,
       0,
       {}},
      {"a next hop shorter than its header",
       attribute(RTA_MULTIPATH, hop(4, 6, gateway)),
       EBADMSG,
       0,
       {}},
      {"a next hop's attributes cut short",
       attribute(RTA_MULTIPATH, hop(12, 6, {8, 0, RTA_GATEWAY, 0})),
       EBADMSG,
       0,
       {}},
      {"next hops too short for one", attribute(RTA_MULTIPATH, {8, 0, 0, 0}), 0, 0, {}},
  };
  for (const Case& c : cases) {
    RouteReply reply;
    EXPECT_EQ(readRoute(RTM_NEWROUTE, payloadOf(info, c.attributes), reply), c.error) << c.what;
    if (c.error != 0) continue;
    EXPECT_TRUE(reply.found) << c.what;
    EXPECT_EQ(reply.outputIndex, c.outputIndex) << c.what;
    EXPECT_EQ(reply.route.gateway, c.gateway) << c.what;
  }
}

TEST(NetlinkRequests, AreLaidOutAsTheKernelReadsThem) {
  ifinfomsg info{};
  info.ifi_index = 9;
  NetlinkRequest request(RTM_NEWLINKPROP, NLM_F_REQUEST | NLM_F_ACK, info);
  const std::size_t nested = request.beginNested(IFLA_PROP_LIST);
  request.putString(IFLA_ALT_IFNAME, "en12");
  request.endNested(nested);
  request.putBytes(IFLA_ADDRESS, Bytes{2, 0, 0, 0, 0, 1});
  request.setSequence(kSequence);
  ASSERT_FALSE(request.tooLarge());

  const Bytes expected = message(
      RTM_NEWLINKPROP,
      payloadOf(info, join({attribute(static_cast<std::uint16_t>(IFLA_PROP_LIST | NLA_F_NESTED),
                                      attribute(IFLA_ALT_IFNAME, text("en12"))),
                            attribute(IFLA_ADDRESS, {2, 0, 0, 0, 0, 1})})),
      NLM_F_REQUEST | NLM_F_ACK, kSequence, 0);
  const NetlinkBytes bytes = request.bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
}

TEST(NetlinkRequests, ThatWouldNotFitAreMarkedTooLargeAndStayWhole) {
  ifinfomsg info{};
  NetlinkRequest request(RTM_GETLINK, NLM_F_REQUEST, info);
  request.putString(IFLA_IFNAME, "eth0");
  const NetlinkBytes before = request.bytes();
  const Bytes whole(before.begin(), before.end());
  request.putString(IFLA_IFALIAS, std::string(600, 'x'));
  EXPECT_TRUE(request.tooLarge());
  request.putBytes(IFLA_ADDRESS, Bytes{1});  // nothing is added after
  const NetlinkBytes after = request.bytes();
  EXPECT_EQ(Bytes(after.begin(), after.end()), whole);
  // Read back, what there is is one whole message.
  EXPECT_EQ(readReplies(after, 0, 0, [](std::uint16_t, NetlinkBytes) { return 0; }).value(),
            ReplyProgress::more);
}

}  // namespace
}  // namespace orvane::tools
