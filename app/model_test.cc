// SPDX-License-Identifier: Apache-2.0
// The window's model without a display: the listing read into rows, an
// action turned into the client's arguments, a finished run classified, the
// address as typed, link messages and the start-up units.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/address_entry.h"
#include "app/client_outcome.h"
#include "app/client_request.h"
#include "app/link_events.h"
#include "app/port_rows.h"
#include "app/startup_policy.h"

namespace orvane::app {
namespace {

using ::testing::ElementsAre;

const char kListing[] =
    R"([{"id":"en0","name":"Wi-Fi","wifi":true,"hardwareMAC":"00:1b:21:00:00:01",)"
    R"("currentMAC":"00:1b:21:00:00:01","connected":true,"ipv4":"10.0.0.2","defaultRoute":true},)"
    R"({"id":"en1","name":"Ethernet","wifi":false,"hardwareMAC":"00:1b:21:00:00:02",)"
    R"("currentMAC":"06:aa:bb:cc:dd:ee","connected":false,"defaultRoute":false},)"
    R"({"id":"en2","name":"Ethernet","wifi":false,"hardwareMAC":"00:1b:21:00:00:03",)"
    R"("currentMAC":"0e:11:22:33:44:55","connected":true,"defaultRoute":false},)"
    R"({"id":"en3","name":"Ethernet","wifi":false,"hardwareMAC":"00:1b:21:00:00:04",)"
    R"("currentMAC":"00:1b:21:99:99:99","connected":true,"defaultRoute":false}])";

TEST(PortRows, ListingBecomesOneRowPerPortWithItsMarker) {
  auto rows = readPortRows(kListing, {"0e:11:22:33:44:55"});
  ASSERT_TRUE(rows.ok()) << rows.error().reason;
  ASSERT_EQ(rows.value().size(), 4u);
  const PortRow& wifi = rows.value()[0];
  EXPECT_EQ(wifi.device, "en0");
  EXPECT_EQ(wifi.name, "Wi-Fi");
  EXPECT_TRUE(wifi.wifi);
  EXPECT_TRUE(wifi.connected);
  EXPECT_EQ(wifi.ipv4, "10.0.0.2");
  EXPECT_TRUE(wifi.defaultRoute);
  EXPECT_EQ(rows.value()[1].ipv4, std::nullopt);
  std::vector<AddressKind> kinds;
  for (const PortRow& row : rows.value()) kinds.push_back(row.addressKind);
  EXPECT_THAT(kinds, ElementsAre(AddressKind::hardware, AddressKind::random, AddressKind::stable,
                                 AddressKind::other));
}

TEST(PortRows, KernelNamesAndVendorsJoinByDeviceAndHardwareAddress) {
  auto rows = readPortRows(kListing);
  ASSERT_TRUE(rows.ok());
  addKernelNames(rows.value(), {{"en0", "wlp2s0"}, {"en1", "en1"}});
  addVendors(rows.value(), {{"00:1b:21:00:00:01", "Intel Corporate"}});
  EXPECT_EQ(rows.value()[0].kernelName, "wlp2s0");
  EXPECT_EQ(rows.value()[1].kernelName, "");  // the same name is not repeated
  EXPECT_EQ(rows.value()[0].vendor, "Intel Corporate");
  EXPECT_EQ(rows.value()[1].vendor, "");
}

TEST(PortRows, AnythingButTheDiscoveryIsAFailureNotAnEmptyList) {
  for (const char* text : {"", "{}", "[{\"id\":\"en0\"}]", "[1]", "not json",
                           R"({"interface":"en0","expected":"02:00:00:00:00:01"})"}) {
    EXPECT_FALSE(readPortRows(text).ok()) << text;
  }
  auto empty = readPortRows("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

TEST(PortRows, ChangeSummarySaysAskedNowAndVerified) {
  auto verified = readChangeResult(
      R"({"interface":"en1","expected":"06:aa:bb:cc:dd:ee","actual":"06:aa:bb:cc:dd:ee",)"
      R"("verified":true,"connected":true,"commandMessage":""})");
  ASSERT_TRUE(verified.ok()) << verified.error().reason;
  EXPECT_EQ(changeSummary(verified.value()),
            "en1: asked 06:aa:bb:cc:dd:ee, now 06:aa:bb:cc:dd:ee, verified");
  MACResult missed = verified.value();
  missed.actual = "00:1b:21:00:00:02";
  missed.verified = false;
  EXPECT_EQ(changeSummary(missed),
            "en1: asked 06:aa:bb:cc:dd:ee, now 00:1b:21:00:00:02, not verified");
}

TEST(PortRows, ChangeReplyUpdatesItsOwnRowWithTheReadBackAddress) {
  auto rows = readPortRows(kListing);
  ASSERT_TRUE(rows.ok()) << rows.error().reason;
  const PortRow en1 = rows.value()[1];
  MACResult reply;
  reply.interface = "en1";
  reply.expected = "02:12:34:56:78:9a";
  reply.connected = true;
  reply.ipv4 = "10.0.0.7";

  struct Case {
    const char* what;
    std::string actual;
    bool verified;
    std::set<std::string> stable;
    AddressKind kind;
  };
  const Case cases[] = {
      {"verified random", "02:12:34:56:78:9a", true, {}, AddressKind::random},
      {"verified stable", "02:12:34:56:78:9a", true, {"02:12:34:56:78:9a"}, AddressKind::stable},
      // The interface kept another address: the row shows what it has, not
      // what was asked for.
      {"not verified", "00:1b:21:00:00:02", false, {}, AddressKind::hardware},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortRow row = en1;
    reply.actual = c.actual;
    reply.verified = c.verified;
    EXPECT_TRUE(applyChangeResult(row, reply, c.stable));
    EXPECT_EQ(row.currentMAC, c.actual);
    EXPECT_EQ(row.addressKind, c.kind);
    EXPECT_TRUE(row.connected);
    EXPECT_EQ(row.ipv4, "10.0.0.7");
    EXPECT_EQ(row.hardwareMAC, en1.hardwareMAC);
  }

  PortRow other = rows.value()[2];
  const PortRow before = other;
  reply.actual = reply.expected;
  reply.verified = true;
  EXPECT_FALSE(applyChangeResult(other, reply));
  EXPECT_EQ(other.currentMAC, before.currentMAC);
  EXPECT_EQ(other.addressKind, before.addressKind);
  EXPECT_EQ(other.connected, before.connected);
  EXPECT_EQ(other.ipv4, before.ipv4);
}

TEST(ClientRequest, EachActionIsOneArgumentVectorWithTheDeviceAfterTheOptions) {
  struct Case {
    Action action;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {{ActionKind::randomize, "en1", "", ""}, {"c", "--json", "set", "--", "en1", "random"}},
      {{ActionKind::randomizeKeepingVendor, "en1", "", ""},
       {"c", "--json", "set", "--keep-vendor", "--", "en1", "random"}},
      {{ActionKind::stable, "en1", "", ""}, {"c", "--json", "set", "--", "en1", "stable"}},
      // A label is one argument whatever it holds.
      {{ActionKind::stable, "en1", "home; rm -rf / --all", ""},
       {"c", "--json", "set", "--label=home; rm -rf / --all", "--", "en1", "stable"}},
      {{ActionKind::reset, "en1", "", ""}, {"c", "--json", "set", "--", "en1", "reset"}},
      {{ActionKind::setTyped, "en1", "", "02:11:22:33:44:55"},
       {"c", "--json", "set", "--", "en1", "02:11:22:33:44:55"}},
      // Names that look like options stay positional.
      {{ActionKind::setTyped, "--help", "", "--dry-run"},
       {"c", "--json", "set", "--", "--help", "--dry-run"}},
  };
  for (const Case& c : cases) {
    auto argv = actionArguments("c", c.action);
    ASSERT_TRUE(argv.ok()) << argv.error().reason;
    EXPECT_EQ(argv.value(), c.argv);
  }
  EXPECT_FALSE(actionArguments("c", {ActionKind::reset, "", "", ""}).ok());
  EXPECT_FALSE(actionArguments("c", {ActionKind::setTyped, "en1", "", ""}).ok());
  EXPECT_THAT(listArguments("c"), ElementsAre("c", "--json", "list"));
}

TEST(ClientOutcome, ExitStatusesAndTheClientsWordsChooseWhatIsShown) {
  struct Case {
    int status;
    const char* error;
    OutcomeKind kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "", OutcomeKind::data, ""},
      // After a change: what the network sees, one prefixed sentence a line.
      {0, "orvanectl: en1 (enp3s0): NetworkManager connected 'Wired' again.\norvanectl: second\n",
       OutcomeKind::data, "en1 (enp3s0): NetworkManager connected 'Wired' again.\nsecond"},
      {1, "Not a recognized Ethernet or Wi-Fi device", OutcomeKind::refused,
       "Not a recognized Ethernet or Wi-Fi device"},
      {3, "orvanectl: no helper is running (nothing listens at /run/x)\n", OutcomeKind::noHelper,
       "no helper is running (nothing listens at /run/x)"},
      {3, "orvanectl: this client was not admitted by the helper\n  not set-group-ID\n",
       OutcomeKind::notAdmitted, "this client was not admitted by the helper\n  not set-group-ID"},
      {3, "orvanectl: the process serving the helper's name is not the trusted helper\n",
       OutcomeKind::untrustedHelper,
       "the process serving the helper's name is not the trusted helper"},
      {4, "orvanectl: the helper did not answer in time\n", OutcomeKind::communication,
       "the helper did not answer in time"},
      {5, "", OutcomeKind::notVerified, ""},
      {7, "orvanectl: the helper is busy; try again later\n", OutcomeKind::busy,
       "the helper is busy; try again later"},
      {-1, "", OutcomeKind::communication, "the client program was ended by a signal"},
      {2, "", OutcomeKind::communication, "the client program ended with status 2"},
  };
  for (const Case& c : cases) {
    const ClientOutcome outcome = classifyRun(c.status, "out", c.error);
    EXPECT_EQ(outcome.kind, c.kind) << c.status << " " << c.error;
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(outcome.output, "out");
  }
}

TEST(AddressEntry, ApplyOnlyForAUsableUnicastAddressElseTheReason) {
  struct Case {
    const char* typed;
    bool valid;
    const char* canonicalOrReason;
  };
  const std::vector<Case> cases = {
      {"02:11:22:33:44:55", true, "02:11:22:33:44:55"},
      {"0A:1B:2C:3D:4E:5F", true, "0a:1b:2c:3d:4e:5f"},
      {"", false, "Type an address such as 02:11:22:33:44:55"},
      {"02:11:22:33:44", false, "Six pairs of hexadecimal digits joined by “:”"},
      {"02-11-22-33-44-55", false, "Six pairs of hexadecimal digits joined by “:”"},
      {"02:11:22:33:44:5g", false, "Six pairs of hexadecimal digits joined by “:”"},
      {"01:00:5e:00:00:01", false, "A group address: the first byte must be even"},
      {"ff:ff:ff:ff:ff:ff", false, "A group address: the first byte must be even"},
      {"00:00:00:00:00:00", false, "Not usable by a port (all zeros, or 02:00:00:00:00:00)"},
      {"02:00:00:00:00:00", false, "Not usable by a port (all zeros, or 02:00:00:00:00:00)"},
  };
  for (const Case& c : cases) {
    const TypedAddress checked = checkTypedAddress(c.typed);
    EXPECT_EQ(checked.valid, c.valid) << c.typed;
    EXPECT_EQ(c.valid ? checked.canonical : checked.reason, c.canonicalOrReason) << c.typed;
  }
}

// Appends one netlink message of `type` with `payload` bytes to `out`.
void appendMessage(std::vector<std::uint8_t>& out, std::uint16_t type, std::size_t payload,
                   std::uint32_t declaredLength = 0) {
  nlmsghdr header{};
  header.nlmsg_len =
      declaredLength != 0 ? declaredLength : static_cast<std::uint32_t>(NLMSG_LENGTH(payload));
  header.nlmsg_type = type;
  const std::size_t at = out.size();
  out.resize(at + NLMSG_SPACE(payload));
  std::memcpy(out.data() + at, &header, sizeof header);
}

TEST(LinkEvents, OnlyLinkMessagesCountAndAMalformedOneEndsTheWalk) {
  std::vector<std::uint8_t> address;
  appendMessage(address, RTM_NEWADDR, 24);
  EXPECT_FALSE(holdsLinkChange(address));
  std::vector<std::uint8_t> linkSecond = address;
  appendMessage(linkSecond, RTM_NEWLINK, 16);
  EXPECT_TRUE(holdsLinkChange(linkSecond));
  std::vector<std::uint8_t> removed;
  appendMessage(removed, RTM_DELLINK, 3);  // padded to the alignment
  EXPECT_TRUE(holdsLinkChange(removed));
  // A length past the datagram, or shorter than a header: nothing after it is read.
  std::vector<std::uint8_t> overlong;
  appendMessage(overlong, RTM_NEWADDR, 8, 4096);
  appendMessage(overlong, RTM_NEWLINK, 8);
  EXPECT_FALSE(holdsLinkChange(overlong));
  std::vector<std::uint8_t> tiny;
  appendMessage(tiny, RTM_NEWADDR, 8, 4);
  appendMessage(tiny, RTM_NEWLINK, 8);
  EXPECT_FALSE(holdsLinkChange(tiny));
  EXPECT_FALSE(holdsLinkChange({}));
}

TEST(StartupPolicy, SystemctlShowGivesEachUnitsStateAndPolicy) {
  const char text[] =
      "Id=com.orvane.Orvane.startup.service\n"
      "UnitFileState=enabled\n"
      "ExecStart={ path=/usr/bin/orvanectl ; argv[]=/usr/bin/orvanectl startup --policy stable "
      "--all --timeout 90 ; ignore_errors=no ; start_time=[n/a] }\n"
      "\n"
      "Id=com.orvane.Orvane.startup-before-network.service\n"
      "UnitFileState=disabled\n"
      "ExecStart={ path=/usr/bin/orvanectl ; argv[]=/usr/bin/orvanectl startup "
      "--before-network --policy=reset ; ignore_errors=no }\n"
      "\n"
      "Id=missing.service\n"
      "UnitFileState=\n"
      "ExecStart=\n";
  const std::vector<StartupUnit> units = readStartupUnits(text);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_TRUE(units[0].enabled());
  EXPECT_EQ(units[0].policy, "stable");
  EXPECT_TRUE(units[0].allPorts);
  EXPECT_FALSE(units[1].enabled());
  EXPECT_EQ(units[1].policy, "reset");
  EXPECT_TRUE(units[1].beforeNetwork);
  EXPECT_EQ(units[2].state, "");
  EXPECT_EQ(units[2].policy, "random");  // the client's default
  EXPECT_EQ(toggleCommand(units[0]), "sudo systemctl disable com.orvane.Orvane.startup.service");
  EXPECT_EQ(toggleCommand(units[1]),
            "sudo systemctl enable com.orvane.Orvane.startup-before-network.service");
  EXPECT_THAT(startupUnitNames("com.orvane.Orvane"),
              ElementsAre("com.orvane.Orvane.startup.service",
                          "com.orvane.Orvane.startup-before-network.service"));
}

}  // namespace
}  // namespace orvane::app
