// SPDX-License-Identifier: Apache-2.0
#include "tools/tool_output.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

namespace orvane::tools {
namespace {

constexpr unsigned kLowerUp = 0x10000;

LinkState etherLink(std::string name, unsigned flags, std::uint8_t operstate) {
  LinkState link;
  link.index = 7;
  link.name = std::move(name);
  link.type = ARPHRD_ETHER;
  link.flags = flags;
  link.mtu = 1500;
  link.operstate = operstate;
  link.address = {0x02, 0x4f, 0x52, 0x00, 0x00, 0x01};
  return link;
}

AddressState ipv4(std::vector<std::uint8_t> local, std::uint8_t prefix,
                  std::vector<std::uint8_t> broadcast) {
  AddressState a;
  a.family = AF_INET;
  a.address = local;
  a.local = local;
  a.broadcast = std::move(broadcast);
  a.prefixLength = prefix;
  return a;
}

AddressState ipv6LinkLocal() {
  AddressState a;
  a.family = AF_INET6;
  a.address = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x4f, 0x52, 0xff, 0xfe, 0, 0, 0x01};
  a.prefixLength = 64;
  a.scope = RT_SCOPE_LINK;
  return a;
}

TEST(HardwarePortListing, NamesTheLinkAndPrefersThePermanentAddress) {
  LinkState link = etherLink("en0", IFF_UP, IF_OPER_UP);
  const LinkLayerAddress kernel = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const LinkLayerAddress recorded = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};

  struct Case {
    const char* what;
    std::string alias;
    bool wireless;
    LinkLayerAddress permanent;
    LinkLayerAddress recorded;
    std::string name;
    std::string address;
  } cases[] = {
      {"alias wins", "Thunderbolt Bridge", true, {}, {}, "Thunderbolt Bridge", "02:4f:52:00:00:01"},
      {"wireless", "", true, {}, {}, "Wi-Fi", "02:4f:52:00:00:01"},
      {"wired", "", false, {}, {}, "Ethernet", "02:4f:52:00:00:01"},
      {"kernel permanent", "", false, kernel, recorded, "Ethernet", "00:11:22:33:44:55"},
      {"recorded permanent", "", false, {}, recorded, "Ethernet", "02:00:00:00:00:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link.alias = c.alias;
    link.permanentAddress = c.permanent;
    LinkFacts facts;
    facts.recordedPermanentAddress = c.recorded;
    const HardwarePort port =
        hardwarePortFor(link, facts, "en0", c.wireless ? "Wi-Fi" : "Ethernet");
    EXPECT_EQ(port.name, c.name);
    EXPECT_EQ(port.device, "en0");
    EXPECT_EQ(port.address, c.address);
  }
}

TEST(HardwarePortListing, RouteNamesTheLinkByItsEnName) {
  LinkState link = etherLink("enp3s0", IFF_UP, IF_OPER_UP);
  EXPECT_EQ(macNameOf(link), "enp3s0");
  link.alternativeNames = {"uplink", "en12"};
  EXPECT_EQ(macNameOf(link), "en12");
}

TEST(HardwarePortListing, PrintsBlocksBetweenEmptyLinesAndTheVlanTrailer) {
  EXPECT_EQ(formatHardwarePorts(
                {{"Wi-Fi", "en0", "02:00:00:00:00:01"}, {"Ethernet", "en1", "02:00:00:00:00:02"}}),
            "\n"
            "Hardware Port: Wi-Fi\nDevice: en0\nEthernet Address: 02:00:00:00:00:01\n\n"
            "Hardware Port: Ethernet\nDevice: en1\nEthernet Address: 02:00:00:00:00:02\n\n"
            "VLAN Configurations\n===================\n");
  EXPECT_EQ(formatHardwarePorts({}), "\nVLAN Configurations\n===================\n");
}

TEST(InterfaceConfiguration, ActiveLinkWithAddresses) {
  const LinkState link =
      etherLink("en0", IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST | kLowerUp, IF_OPER_UP);
  EXPECT_EQ(formatInterface(link, {ipv4({10, 0, 0, 2}, 24, {10, 0, 0, 255}), ipv6LinkLocal()}),
            "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
            "\tether 02:4f:52:00:00:01\n"
            "\tinet6 fe80::4f:52ff:fe00:1%en0 prefixlen 64 scopeid 0x7\n"
            "\tinet 10.0.0.2 netmask 0xffffff00 broadcast 10.0.0.255\n"
            "\tmedia: autoselect\n"
            "\tstatus: active\n");
}

TEST(InterfaceConfiguration, StatusFollowsAdministrativeAndOperationalState) {
  const unsigned base = IFF_BROADCAST | IFF_MULTICAST;
  struct Case {
    const char* what;
    unsigned flags;
    std::uint8_t operstate;
    bool active;
  } cases[] = {
      {"up with carrier", IFF_UP | IFF_RUNNING | kLowerUp, IF_OPER_UP, true},
      {"administratively down", 0, IF_OPER_DOWN, false},
      {"up without carrier", IFF_UP, IF_OPER_LOWERLAYERDOWN, false},
      {"up, state unknown, carrier", IFF_UP | IFF_RUNNING | kLowerUp, IF_OPER_UNKNOWN, true},
      {"up, state unknown, no carrier", IFF_UP, IF_OPER_UNKNOWN, false},
      {"down though state says up", 0, IF_OPER_UP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = formatInterface(etherLink("en2", base | c.flags, c.operstate), {});
    EXPECT_NE(text.find(c.active ? "\n\tstatus: active\n" : "\n\tstatus: inactive\n"),
              std::string::npos)
        << text;
  }
}

TEST(InterfaceConfiguration, DownLinkWithoutAddressesShowsOnlyEtherAndStatus) {
  EXPECT_EQ(formatInterface(etherLink("en2", IFF_BROADCAST | IFF_MULTICAST, IF_OPER_DOWN), {}),
            "en2: flags=8822<BROADCAST,SMART,SIMPLEX,MULTICAST> mtu 1500\n"
            "\tether 02:4f:52:00:00:01\n"
            "\tmedia: autoselect\n"
            "\tstatus: inactive\n");
}

TEST(InterfaceConfiguration, LoopbackHasNoEtherAndNoStatus) {
  LinkState lo = etherLink("lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, IF_OPER_UNKNOWN);
  lo.type = ARPHRD_LOOPBACK;
  lo.mtu = 65536;
  AddressState v4 = ipv4({127, 0, 0, 1}, 8, {});
  EXPECT_EQ(formatInterface(lo, {v4}),
            "lo: flags=49<UP,LOOPBACK,RUNNING> mtu 65536\n"
            "\tinet 127.0.0.1 netmask 0xff000000\n");
}

TEST(InterfaceConfiguration, PointToPointAddressShowsItsPeer) {
  AddressState a = ipv4({10, 9, 0, 1}, 32, {});
  a.address = {10, 9, 0, 2};
  const std::string text = formatInterface(etherLink("en4", IFF_UP, IF_OPER_UP), {a});
  EXPECT_NE(text.find("\tinet 10.9.0.1 --> 10.9.0.2 netmask 0xffffffff\n"), std::string::npos)
      << text;
}

TEST(RouteLookup, DefaultRouteThroughAGateway) {
  RouteState route;
  route.gateway = {10, 0, 0, 1};
  route.interface = "en0";
  route.interfaceMtu = 1500;
  route.protocol = RTPROT_BOOT;
  route.type = RTN_UNICAST;
  EXPECT_EQ(formatRoute("1.1.1.1", route),
            "   route to: 1.1.1.1\n"
            "destination: default\n"
            "       mask: default\n"
            "    gateway: 10.0.0.1\n"
            "  interface: en0\n"
            "      flags: <UP,GATEWAY,DONE,STATIC,PRFXMASK>\n"
            " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
            "        0         0         0         0         0         0      1500         0 \n");
}

TEST(RouteLookup, ConnectedSubnetHasMaskAndNoGateway) {
  RouteState route;
  route.destinationLength = 22;
  route.destination = {10, 1, 4, 0};
  route.interface = "en1";
  route.protocol = RTPROT_KERNEL;
  route.type = RTN_UNICAST;
  const std::string text = formatRoute("10.1.5.9", route);
  EXPECT_NE(text.find("destination: 10.1.4.0\n       mask: 255.255.252.0\n  interface: en1\n"
                      "      flags: <UP,DONE,CLONING>\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("gateway:"), std::string::npos);
}

TEST(Arguments, EtherAddressesAreReadStrictly) {
  using Bytes = std::array<std::uint8_t, 6>;
  const std::pair<const char*, std::optional<Bytes>> cases[] = {
      {"02:4f:52:0a:bc:ff", Bytes{0x02, 0x4f, 0x52, 0x0a, 0xbc, 0xff}},
      {"AA:BB:CC:DD:EE:FF", Bytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
      {"2:0:0:0:0:1", Bytes{0x02, 0, 0, 0, 0, 0x01}},
      {"", std::nullopt},
      {"02:4f:52:0a:bc", std::nullopt},
      {"02:4f:52:0a:bc:ff:00", std::nullopt},
      {"02:4f:52:0a:bc:ff:", std::nullopt},
      {":02:4f:52:0a:bc:ff", std::nullopt},
      {"02::52:0a:bc:ff", std::nullopt},
      {"002:4f:52:0a:bc:ff", std::nullopt},
      {"02-4f-52-0a-bc-ff", std::nullopt},
      {"02:4f:52:0a:bc:fg", std::nullopt},
      {" 02:4f:52:0a:bc:ff", std::nullopt},
      {"02:4f:52:0a:bc:ff\n", std::nullopt},
      {"024f520abcff", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseEtherAddress(text), expected) << '"' << text << '"';
  }
}

TEST(Arguments, DeviceNamesThatCannotNameALinkAreRefused) {
  for (const char* good : {"en0", "bridge0", "p-en12", "a23456789012345"}) {
    EXPECT_TRUE(isValidDeviceName(good)) << good;
  }
  for (const char* bad : {"", "a234567890123456", "../en0", "en0/x", "/", ".", "..", "en 0",
                          "en0\n", "en\t0", "en0:1"}) {
    EXPECT_FALSE(isValidDeviceName(bad)) << '"' << bad << '"';
  }
}

TEST(Arguments, IPv4DestinationsAreDottedQuads) {
  using Bytes = std::array<std::uint8_t, 4>;
  EXPECT_EQ(parseIPv4("1.1.1.1"), (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(parseIPv4("255.0.10.200"), (Bytes{255, 0, 10, 200}));
  for (const char* bad : {"", "1.1.1", "1.1.1.1.", "1.1.1.256", "01.1.1.1", "1..1.1", "a.b.c.d",
                          "1.1.1.1 ", "1111.1.1.1"}) {
    EXPECT_FALSE(parseIPv4(bad).has_value()) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace orvane::tools
