// SPDX-License-Identifier: Apache-2.0
#include "tools/port_names.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <fstream>
#include <sstream>

namespace orvane::tools {
namespace {

TEST(PortsConf, ReadsEntriesAndReportsMalformedLinesByNumberOnly) {
  const PortsConf conf = parsePortsConf(
      "# declared by the administrator\n"
      "ethernet enp3s0\n"
      "  wifi\twlp2s0   # the laptop's card\n"
      "\n"
      "ignore enx001122334455\n"
      "ethernet\n"
      "bridge br0\n"
      "ethernet a/b\n"
      "ethernet one two\n"
      "wifi enp3s0\n");
  EXPECT_EQ(conf.entries, (std::map<std::string, PortKind>{{"enp3s0", PortKind::wifi},
                                                           {"wlp2s0", PortKind::wifi},
                                                           {"enx001122334455", PortKind::ignore}}));
  ASSERT_EQ(conf.problems.size(), 4u);
  EXPECT_EQ(conf.problems[0].rfind("line 6: ", 0), 0u);
  EXPECT_EQ(conf.problems[1], "line 7: unknown kind (ethernet, wifi or ignore)");
  EXPECT_EQ(conf.problems[2], "line 8: not a network interface name");
  EXPECT_EQ(conf.problems[3].rfind("line 9: ", 0), 0u);
}

// The package's ports.conf declares nothing, and each of its commented
// examples is an entry the listing reads.
TEST(PortsConf, TheShippedFileDeclaresNothingAndItsExamplesRead) {
  std::ifstream file(ORVANE_SHIPPED_PORTS_CONF);
  ASSERT_TRUE(file) << ORVANE_SHIPPED_PORTS_CONF;
  std::stringstream text;
  text << file.rdbuf();
  const PortsConf shipped = parsePortsConf(text.str());
  EXPECT_TRUE(shipped.entries.empty());
  EXPECT_TRUE(shipped.problems.empty());

  std::string examples;
  std::size_t count = 0;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    for (const char* kind : {"#ethernet ", "#wifi ", "#ignore "}) {
      if (line.rfind(kind, 0) == 0) {
        examples += line.substr(1) + "\n";
        ++count;
      }
    }
  }
  const PortsConf read = parsePortsConf(examples);
  ASSERT_GT(count, 0u);
  EXPECT_EQ(read.entries.size(), count);
  EXPECT_TRUE(read.problems.empty());
}

TEST(PortKind, DeviceBackedEthernetLinksArePortsAndTheAdministratorDecidesTheRest) {
  const PortsConf conf = parsePortsConf("ethernet veth0\nwifi veth1\nignore enp4s0\n");
  LinkState ether;
  ether.type = ARPHRD_ETHER;
  LinkState loopback = ether;
  loopback.flags = IFF_LOOPBACK;
  LinkState tunnel;
  tunnel.type = ARPHRD_NONE;
  const LinkFacts device{false, true, false, {}};
  const LinkFacts wireless{true, true, false, {}};
  const LinkFacts virtualLink{};
  struct Case {
    const char* what;
    const char* name;
    LinkState link;
    LinkFacts facts;
    std::optional<PortKind> kind;
  } cases[] = {
      {"wired card", "enp3s0", ether, device, PortKind::ethernet},
      {"wireless card", "wlp2s0", ether, wireless, PortKind::wifi},
      {"veth, bridge, bond, VLAN, macvlan, tap: no device", "br0", ether, virtualLink,
       std::nullopt},
      {"declared veth", "veth0", ether, virtualLink, PortKind::ethernet},
      {"declared as Wi-Fi", "veth1", ether, virtualLink, PortKind::wifi},
      {"ignored card", "enp4s0", ether, device, std::nullopt},
      {"loopback, even declared", "veth0", loopback, device, std::nullopt},
      {"not Ethernet-like (WireGuard, tun)", "veth0", tunnel, device, std::nullopt},
  };
  for (Case& c : cases) {
    c.link.name = c.name;
    EXPECT_EQ(portKindOf(c.link, c.facts, conf), c.kind) << c.what;
  }
}

TEST(PortKey, PermanentAddressElseKernelName) {
  LinkState link;
  link.name = "enp3s0";
  link.permanentAddress = {0x00, 0x1b, 0x21, 0x0a, 0x0b, 0x0c};
  EXPECT_EQ(portKey(link, {}), "address 00:1b:21:0a:0b:0c");
  link.permanentAddress = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(portKey(link, {}), "name enp3s0");
  link.permanentAddress.clear();
  EXPECT_EQ(portKey(link, LinkFacts{false, false, false, {2, 0, 0, 0, 0, 1}}),
            "address 02:00:00:00:00:01");
}

TEST(EnNumber, OnlyEnAndPlainDigits) {
  EXPECT_EQ(enNumber("en0"), 0u);
  EXPECT_EQ(enNumber("en12"), 12u);
  for (const char* name : {"en", "en01", "enp3s0", "eth0", "en1a", "EN1", "en12345"}) {
    EXPECT_FALSE(enNumber(name).has_value()) << name;
  }
}

TEST(NameRecord, RoundTripsAndDropsWhatDoesNotRead) {
  const NameRecord record = parseNameRecord(
      "en0 address 00:1B:21:0a:0b:0c\n"
      "en1 name enp3s0\n"
      "en1 name wlp2s0\n"  // a number held twice: the first keeps it
      "en7 colour blue\n"
      "eth2 name enp5s0\n"
      "en3 address 00:11\n"
      "en4 name wlp9s0\n");
  EXPECT_EQ(record,
            (NameRecord{{"address 00:1b:21:0a:0b:0c", 0}, {"name enp3s0", 1}, {"name wlp9s0", 4}}));
  EXPECT_EQ(formatNameRecord(record),
            "en0 address 00:1b:21:0a:0b:0c\nen1 name enp3s0\nen4 name wlp9s0\n");
  EXPECT_EQ(parseNameRecord(formatNameRecord(record)), record);
}

TEST(PortNumbers, RecordedNamesStayNewPortsTakeTheLowestFreeBuiltInFirst) {
  NameRecord record{{"address 00:00:00:00:00:02", 2}};
  const std::vector<NamedPortCandidate> ports = {
      {"address 00:00:00:00:00:0a", "enx00000000000a", true, 2},  // USB, lowest index
      {"address 00:00:00:00:00:02", "enp3s0", false, 3},          // recorded
      {"name wlp2s0", "wlp2s0", false, 5},
      {"address 00:00:00:00:00:0b", "eno1", false, 4},
  };
  EXPECT_EQ(assignPortNumbers(record, ports), (std::vector<unsigned>{3, 2, 1, 0}));
  // Unplugged and plugged back, in another order and with other indexes:
  // the same names. A recorded number is never given to another port.
  NameRecord again = record;
  const std::vector<NamedPortCandidate> later = {
      {"address 00:00:00:00:00:0b", "eno1", false, 9},
      {"address 00:00:00:00:00:0c", "eno2", false, 1},
  };
  EXPECT_EQ(assignPortNumbers(again, later), (std::vector<unsigned>{0, 4}));
  EXPECT_EQ(again.at("address 00:00:00:00:00:0a"), 3u);
}

TEST(PortNumbers, AKernelNameThatIsAlreadyEnNKeepsItWhenFree) {
  NameRecord record{{"address 00:00:00:00:00:09", 1}};
  const std::vector<NamedPortCandidate> ports = {
      {"address 00:00:00:00:00:01", "en1", false, 1},  // en1 belongs to another port
      {"address 00:00:00:00:00:02", "en2", false, 2},
      {"address 00:00:00:00:00:03", "eth0", false, 3},
  };
  EXPECT_EQ(assignPortNumbers(record, ports), (std::vector<unsigned>{0, 2, 3}));
}

TEST(PortDisplayNames, AsAMacNumbersThem) {
  EXPECT_EQ(portDisplayNames({PortKind::wifi, PortKind::ethernet, PortKind::ethernet,
                              PortKind::wifi, PortKind::ethernet}),
            (std::vector<std::string>{"Wi-Fi", "Ethernet", "Ethernet 2", "Wi-Fi 2", "Ethernet 3"}));
}

}  // namespace
}  // namespace orvane::tools
