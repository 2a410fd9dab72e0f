// SPDX-License-Identifier: Apache-2.0
#include "operations/discover_interfaces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/operations_test_support.h"

namespace orvane {
namespace {

using test::allReadLine;
using test::configuration;
using test::launchFailureText;
using test::listingLine;
using test::portBlock;
using test::readLine;
using test::routeAnswer;
using test::routeLine;
using test::RunLine;
using test::ScriptedRunner;
using test::togetherSorted;

std::vector<std::string> ids(const std::vector<NetworkInterface>& interfaces) {
  std::vector<std::string> result;
  for (const auto& interface : interfaces) result.push_back(interface.id);
  return result;
}

std::vector<std::string> defaultRouteIds(const std::vector<NetworkInterface>& interfaces) {
  std::vector<std::string> result;
  for (const auto& interface : interfaces) {
    if (interface.defaultRoute) result.push_back(interface.id);
  }
  return result;
}

std::vector<NetworkInterface> interfacesOf(const DiscoveryOutcome& outcome) {
  EXPECT_TRUE(outcome.ok());
  if (outcome) return outcome.value();
  return {};
}

// The three first runs, which run together.
std::vector<RunLine> firstReads() {
  return togetherSorted({listingLine(), routeLine(), allReadLine()}, 0, 3);
}

TEST(DiscoverInterfacesTest, FailedListingIsTheErrorAndNothingMoreRuns) {
  struct Case {
    const char* label;
    CommandResult listing;
  };
  for (const Case& c : {
           Case{"status 1", {1, "** Error: The operation couldn't be completed.\n"}},
           Case{"cannot start", {-1, "/usr/sbin/networksetup: No such file or directory"}},
           Case{"empty output", {1, ""}},
           // The status decides, not whether the output looks like a listing.
           Case{"ports but status 2", {2, portBlock("Ethernet", "en1", "00:11:22:33:44:55")}},
       }) {
    ScriptedRunner script;
    script.on(listingLine(), c.listing);
    const DiscoveryOutcome outcome = discoverInterfaces(script.runner());
    const std::string description =
        c.listing.status == -1 ? launchFailureText(c.listing.output) : c.listing.output;
    EXPECT_EQ(outcome, DiscoveryOutcome(DiscoveryError{"Orvane", 1, description})) << c.label;
    EXPECT_EQ(togetherSorted(script.runs(), 0, 3), firstReads()) << c.label;
  }
}

TEST(DiscoverInterfacesTest, ListingWithoutAcceptedPortsIsAnEmptyListAfterTheFirstReads) {
  ScriptedRunner script;
  script.on(listingLine(), {0, portBlock("Thunderbolt Bridge", "bridge0", "36:00:00:aa:bb:cc") +
                                   portBlock("Bluetooth PAN", "en6", "00:11:22:33:44:66")});
  script.on(routeLine(), {0, routeAnswer("en0")});
  EXPECT_EQ(discoverInterfaces(script.runner()), DiscoveryOutcome(std::vector<NetworkInterface>{}));
  EXPECT_EQ(togetherSorted(script.runs(), 0, 3), firstReads());
}

// en0 Wi-Fi, en1 and en5 Ethernet, all readable.
class DiscoveryOrderTest : public testing::Test {
 protected:
  void SetUp() override {
    script_.on(listingLine(),
               {0, "An unrelated first line\n" + portBlock("Wi-Fi", "en0", "a4:83:e7:11:22:33") +
                       portBlock("Ethernet", "en1", "00:11:22:33:44:55") +
                       portBlock("Thunderbolt Ethernet Slot 1", "en5", "00:11:22:33:44:56") +
                       "\nVLAN Configurations\n===================\n"});
    script_.on(readLine("en0"), {0, configuration("en0", "a4:83:e7:11:22:33", "", true)});
    script_.on(readLine("en1"), {0, configuration("en1", "00:11:22:33:44:55", "", true)});
    script_.on(readLine("en5"), {0, configuration("en5", "00:11:22:33:44:56", "", false)});
  }
  ScriptedRunner script_;
};

TEST_F(DiscoveryOrderTest, DefaultRouteFirstThenEthernetBeforeWifi) {
  struct Case {
    const char* label;
    CommandResult route;
    std::vector<std::string> order;
    std::vector<std::string> defaultRoute;
  };
  for (const Case& c : {
           Case{"route on en0", {0, routeAnswer("en0")}, {"en0", "en1", "en5"}, {"en0"}},
           Case{"route on en5", {0, routeAnswer("en5")}, {"en5", "en1", "en0"}, {"en5"}},
           Case{"no route line",
                {1, "route: writing to routing socket: not in table\n"},
                {"en1", "en5", "en0"},
                {}},
           Case{"route tool cannot start",
                {-1, "/sbin/route: No such file or directory"},
                {"en1", "en5", "en0"},
                {}},
           Case{"route names an unlisted interface",
                {0, routeAnswer("utun3")},
                {"en1", "en5", "en0"},
                {}},
           Case{"route name differs in case", {0, routeAnswer("EN1")}, {"en1", "en5", "en0"}, {}},
       }) {
    ScriptedRunner script = script_;
    script.on(routeLine(), c.route);
    const auto interfaces = interfacesOf(discoverInterfaces(script.runner()));
    EXPECT_EQ(ids(interfaces), c.order) << c.label;
    EXPECT_EQ(defaultRouteIds(interfaces), c.defaultRoute) << c.label;
    // The read of every interface cannot start here: the first three
    // together, then the route lookup again (that read did not vouch for
    // it), then one read per port in listing order.
    std::vector<RunLine> expected = firstReads();
    for (const RunLine& line : {routeLine(), readLine("en0"), readLine("en1"), readLine("en5")}) {
      expected.push_back(line);
    }
    EXPECT_EQ(togetherSorted(script.runs(), 0, 3), expected) << c.label;
  }
}

TEST(DiscoverInterfacesTest, IdsCompareAsTextAndEqualIdsKeepListingOrder) {
  ScriptedRunner script;
  script.on(listingLine(),
            {0, portBlock("Ethernet Adapter (en2)", "en2", "00:11:22:33:44:02") +
                    portBlock("Ethernet Adapter (en10)", "en10", "00:11:22:33:44:10") +
                    portBlock("Ethernet B", "en2", "00:11:22:33:44:02")});
  script.on(routeLine(), {0, ""});
  script.on(readLine("en2"), {0, configuration("en2", "00:11:22:33:44:02", "", true)});
  script.on(readLine("en10"), {0, configuration("en10", "00:11:22:33:44:10", "", true)});
  const auto interfaces = interfacesOf(discoverInterfaces(script.runner()));
  ASSERT_EQ(ids(interfaces), (std::vector<std::string>{"en10", "en2", "en2"}));
  EXPECT_EQ(interfaces[1].name, "Ethernet Adapter (en2)");
  EXPECT_EQ(interfaces[2].name, "Ethernet B");
  EXPECT_EQ(script.runs().size(), 4u + 3u);
}

TEST(DiscoverInterfacesTest, RecordIsFilledFromThePortAndItsConfiguration) {
  ScriptedRunner script;
  script.on(listingLine(), {0, portBlock("Wi-Fi", "en0", "A4:83:E7:11:22:33") +
                                   portBlock("Ethernet", "en1", "00:11:22:33:44:55")});
  script.on(routeLine(), {0, routeAnswer("en0")});
  // Current address differs from the listing's, in upper case; the read's
  // status is not consulted; an inet6 line before inet does not answer.
  script.on(readLine("en0"), {1, configuration("en0", "02:AA:BB:CC:DD:EE", "192.168.1.23", true) +
                                     "\tinet 10.0.0.9 netmask 0xff000000\n"});
  script.on(readLine("en1"), {0, configuration("en1", "00:11:22:33:44:55", "", false)});

  const auto interfaces = interfacesOf(discoverInterfaces(script.runner()));
  EXPECT_EQ(interfaces, (std::vector<NetworkInterface>{
                            {.id = "en0",
                             .name = "Wi-Fi",
                             .wifi = true,
                             .hardwareMAC = "a4:83:e7:11:22:33",
                             .currentMAC = "02:aa:bb:cc:dd:ee",
                             .connected = true,
                             .ipv4 = "192.168.1.23",
                             .defaultRoute = true},
                            {.id = "en1",
                             .name = "Ethernet",
                             .wifi = false,
                             .hardwareMAC = "00:11:22:33:44:55",
                             .currentMAC = "00:11:22:33:44:55",
                             .connected = false,
                             .ipv4 = std::nullopt,
                             .defaultRoute = false},
                        }));
  // Texts compare by canonical equivalence, so check the optional's presence too.
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_FALSE(interfaces[1].ipv4.has_value());
}

TEST(DiscoverInterfacesTest, PortWithoutAnAcceptableCurrentAddressIsLeftOut) {
  struct Case {
    const char* label;
    std::string en0Configuration;
  };
  for (const Case& c : {
           Case{"no ether line", configuration("en0", "", "192.168.1.23", true)},
           Case{"device missing", "ifconfig: interface en0 does not exist\n"},
           Case{"unreadable value", configuration("en0", "a4-83-e7-11-22-33", "", true)},
           Case{"locally administered zero", configuration("en0", "02:00:00:00:00:00", "", true)},
           Case{"all zero", configuration("en0", "00:00:00:00:00:00", "", true)},
           Case{"multicast", configuration("en0", "01:00:5e:00:00:01", "", true)},
       }) {
    ScriptedRunner script;
    script.on(listingLine(), {0, portBlock("Wi-Fi", "en0", "a4:83:e7:11:22:33") +
                                     portBlock("Ethernet", "en1", "00:11:22:33:44:55")});
    // The default route sits on the interface that is left out.
    script.on(routeLine(), {0, routeAnswer("en0")});
    script.on(readLine("en0"), {0, c.en0Configuration});
    script.on(readLine("en1"), {0, configuration("en1", "00:11:22:33:44:55", "", true)});
    const auto interfaces = interfacesOf(discoverInterfaces(script.runner()));
    EXPECT_EQ(ids(interfaces), std::vector<std::string>{"en1"}) << c.label;
    EXPECT_EQ(defaultRouteIds(interfaces), std::vector<std::string>{}) << c.label;
    EXPECT_EQ(script.runs().size(), 4u + 2u) << c.label;
  }
}

// The ports are read from the read of every interface, each from the one
// block of its name; a port without exactly one is read alone, and so is
// every port when that read failed. The route lookup, made together with
// it, stands only when that read has every port's block and one of the
// route's interface: else a port may have been named while they ran, and
// the route is looked up again.
TEST(DiscoverInterfacesTest, PortsAreReadFromTheReadOfEveryInterface) {
  const std::string en0 = configuration("en0", "02:00:00:00:00:a0", "10.0.0.2", true);
  const std::string en1 = configuration("en1", "02:00:00:00:00:a1", "", false);
  const std::string en1Alone = configuration("en1", "02:00:00:00:00:b1", "", true);
  const std::string loopback =
      "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n\tinet 127.0.0.1\n";
  const std::string veth = "veth7: flags=8863<UP,BROADCAST> mtu 1500\n";
  struct Case {
    const char* label;
    CommandResult all;
    std::vector<CommandResult> routes;  // answers to the route lookups, in turn
    std::string en1Address;             // which text en1 was read from
    std::vector<RunLine> after;         // the runs after the first three
  };
  for (const Case& c : {
           Case{"a block each",
                {0, loopback + en0 + en1},
                {{0, routeAnswer("en0")}},
                "02:00:00:00:00:a1",
                {}},
           Case{"the route on a link that is no port",
                {0, loopback + en0 + en1 + veth},
                {{0, routeAnswer("veth7")}},
                "02:00:00:00:00:a1",
                {}},
           Case{"no route",
                {0, loopback + en0 + en1},
                {{1, "route: writing to routing socket: not in table\n"}},
                "02:00:00:00:00:a1",
                {}},
           Case{"the route's interface without a block: named meanwhile",
                {0, loopback + en0 + en1},
                {{0, routeAnswer("veth0")}, {0, routeAnswer("en0")}},
                "02:00:00:00:00:a1",
                {routeLine()}},
           Case{"a listed port absent",
                {0, loopback + en0},
                {{0, routeAnswer("en0")}},
                "02:00:00:00:00:b1",
                {routeLine(), readLine("en1")}},
           Case{"a name repeated",
                {0, en1 + en0 + en1},
                {{0, routeAnswer("en0")}},
                "02:00:00:00:00:b1",
                {routeLine(), readLine("en1")}},
           Case{"a name in another's block",
                {0, en0 + "\t" + en1},
                {{0, routeAnswer("en0")}},
                "02:00:00:00:00:b1",
                {routeLine(), readLine("en1")}},
           Case{"the read failed",
                {1, en0 + en1 + "ifconfig: Operation not permitted\n"},
                {{0, routeAnswer("en0")}},
                "02:00:00:00:00:b1",
                {routeLine(), readLine("en0"), readLine("en1")}},
           Case{"the read past its limits",
                {-1, "/sbin/ifconfig: timed out after 10 s"},
                {{0, routeAnswer("en0")}},
                "02:00:00:00:00:b1",
                {routeLine(), readLine("en0"), readLine("en1")}},
       }) {
    ScriptedRunner script;
    script.on(listingLine(), {0, portBlock("Ethernet", "en0", "00:11:22:33:44:00") +
                                     portBlock("Ethernet", "en1", "00:11:22:33:44:01")});
    for (const CommandResult& route : c.routes) script.on(routeLine(), route);
    script.on(allReadLine(), c.all);
    script.on(readLine("en0"), {0, en0});
    script.on(readLine("en1"), {0, en1Alone});
    const auto interfaces = interfacesOf(discoverInterfaces(script.runner()));
    ASSERT_EQ(ids(interfaces), (std::vector<std::string>{"en0", "en1"})) << c.label;
    EXPECT_EQ(interfaces[0].currentMAC, "02:00:00:00:00:a0") << c.label;
    EXPECT_EQ(interfaces[0].ipv4, "10.0.0.2") << c.label;
    EXPECT_TRUE(interfaces[0].connected) << c.label;
    EXPECT_EQ(interfaces[0].defaultRoute,
              c.routes.back().status == 0 && c.routes.back().output == routeAnswer("en0"))
        << c.label;
    EXPECT_EQ(interfaces[1].currentMAC, c.en1Address) << c.label;
    EXPECT_FALSE(interfaces[1].defaultRoute) << c.label;
    // Each block's facts are its own: en0's inet and status stay in en0's.
    EXPECT_FALSE(interfaces[1].ipv4.has_value()) << c.label;
    std::vector<RunLine> expected = firstReads();
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(togetherSorted(script.runs(), 0, 3), expected) << c.label;
  }
}

}  // namespace
}  // namespace orvane
