// SPDX-License-Identifier: Apache-2.0
#include "operations/change_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "operations/operations_test_support.h"

namespace orvane {
namespace {

using test::allReadLine;
using test::changeLine;
using test::configuration;
using test::launchFailureText;
using test::listingLine;
using test::portBlock;
using test::readLine;
using test::RunLine;
using test::ScriptedRunner;
using test::togetherSorted;

// The listing and the read of every interface, which run together first.
std::vector<RunLine> firstReads() { return togetherSorted({listingLine(), allReadLine()}, 0, 2); }

const std::string kListing = portBlock("Wi-Fi", "en0", "a4:83:e7:11:22:33") +
                             portBlock("Thunderbolt Bridge", "bridge0", "36:00:00:aa:bb:cc") +
                             portBlock("USB 10/100/1000 LAN", "en7", "00:11:22:33:44:77") +
                             portBlock("Ethernet", "en1", "00:11:22:33:44:55");

// Lists the ports above; en0's first read shows it up with its own address.
class ChangeAddressTest : public testing::Test {
 protected:
  void SetUp() override { script_.on(listingLine(), {0, kListing}); }

  AddressChangeOutcome change(std::string_view address, std::string_view device) {
    return changeAddress(script_.runner(), address, device);
  }

  ScriptedRunner script_;
};

TEST_F(ChangeAddressTest, InvalidAddressIsRefusedBeforeAnyToolRuns) {
  for (const char* address :
       {"aa-bb-cc-dd-ee-ff", "aa:bb:cc:dd:ee:ff\n", " aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff ",
        "a:b:c:d:e:f", "01:00:5e:00:00:01", "ff:ff:ff:ff:ff:ff", "FF:FF:FF:FF:FF:FF",
        "00:00:00:00:00:00", "02:00:00:00:00:00", "", "aa:bb:cc:dd:ee:ff:",
        "\xEF\xBC\xA1"
        "a:bb:cc:dd:ee:ff"}) {
    EXPECT_EQ(change(address, "en0"), AddressChangeOutcome(AddressChangeRefusal::invalidAddress))
        << address;
  }
  EXPECT_EQ(script_.runs(), std::vector<RunLine>{});
}

// The device never reaches a tool: the two first reads carry no word of the
// client's.
TEST_F(ChangeAddressTest, DeviceOutsideTheListedPortsIsRefusedAfterTheFirstReadsOnly) {
  for (const char* device : {"EN0", "bridge0", "en7", "en9", "en0 ", "", "en0; reboot", "-a"}) {
    ScriptedRunner script = script_;
    script.on(allReadLine(), {0, configuration("en9", "02:00:00:00:00:09", "", true)});
    EXPECT_EQ(changeAddress(script.runner(), "02:11:22:33:44:55", device),
              AddressChangeOutcome(AddressChangeRefusal::unrecognizedDevice))
        << device;
    EXPECT_EQ(togetherSorted(script.runs(), 0, 2), firstReads()) << device;
  }
}

TEST_F(ChangeAddressTest, ListingThatFailsLeavesNoDeviceToChange) {
  ScriptedRunner script;
  script.on(listingLine(), {-1, "/usr/sbin/networksetup: No such file or directory"});
  EXPECT_EQ(changeAddress(script.runner(), "02:11:22:33:44:55", "en0"),
            AddressChangeOutcome(AddressChangeRefusal::unrecognizedDevice));
  EXPECT_EQ(togetherSorted(script.runs(), 0, 2), firstReads());
}

// The first read is the device's own block in the read of every interface,
// else (no block, several, or that read failed) the device read alone.
TEST_F(ChangeAddressTest, InterfaceWithoutLinkOrAddressIsRefusedBeforeTheChange) {
  const std::string missing = "ifconfig: interface en1 does not exist\n";
  const std::string down = "en1: flags=8802<BROADCAST,SIMPLEX,MULTICAST> mtu 1500\n";
  const std::string en0 = configuration("en0", "a4:83:e7:11:22:33", "", true);
  struct Case {
    const char* label;
    CommandResult all;
    bool readAlone;
  };
  for (const Case& c : {
           Case{"its block shows neither", {0, en0 + down}, false},
           Case{"no block, and absent alone", {0, en0}, true},
           Case{"the read of all failed", {1, missing}, true},
           Case{"two blocks of its name", {0, down + en0 + down}, true},
       }) {
    ScriptedRunner script = script_;
    script.on(allReadLine(), c.all);
    script.on(readLine("en1"), {1, missing});
    EXPECT_EQ(changeAddress(script.runner(), "02:11:22:33:44:55", "en1"),
              AddressChangeOutcome(AddressChangeRefusal::interfaceMissing))
        << c.label;
    std::vector<RunLine> expected = firstReads();
    if (c.readAlone) expected.push_back(readLine("en1"));
    EXPECT_EQ(togetherSorted(script.runs(), 0, 2), expected) << c.label;
  }
}

// Read from its block, the device reaches a tool only in the change and the
// read-back, after the first reads.
TEST_F(ChangeAddressTest, FirstReadFromTheReadOfEveryInterface) {
  script_.on(allReadLine(), {0, configuration("en0", "a4:83:e7:11:22:33", "", true) +
                                    configuration("en1", "00:11:22:33:44:55", "", false)});
  script_.on(changeLine("en1", "02:11:22:33:44:55"), {0, ""});
  script_.on(readLine("en1"), {0, configuration("en1", "02:11:22:33:44:55", "10.0.0.3", true)});
  std::string before;
  const AddressChangeOutcome outcome =
      changeAddress(script_.runner(), "02:11:22:33:44:55", "en1", &before);
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome.value().verified);
  EXPECT_EQ(before, "00:11:22:33:44:55");
  std::vector<RunLine> expected = firstReads();
  expected.push_back(changeLine("en1", "02:11:22:33:44:55"));
  expected.push_back(readLine("en1"));
  EXPECT_EQ(togetherSorted(script_.runs(), 0, 2), expected);
}

// Either an active link or an address in the first read lets the change run;
// the change receives the lower-cased address even when the interface
// already uses it.
TEST_F(ChangeAddressTest, ChangeRunsWhenTheFirstReadShowsLinkOrAddress) {
  struct Case {
    const char* label;
    std::string firstRead;
  };
  for (const Case& c : {
           Case{"active without address", configuration("en0", "", "", true)},
           Case{"address without link", configuration("en0", "a4:83:e7:11:22:33", "", false)},
           Case{"already that address", configuration("en0", "aa:bb:cc:dd:ee:ff", "", true)},
       }) {
    ScriptedRunner script = script_;
    script.on(readLine("en0"), {0, c.firstRead});
    script.on(readLine("en0"), {0, configuration("en0", "aa:bb:cc:dd:ee:ff", "", true)});
    script.on(changeLine("en0", "aa:bb:cc:dd:ee:ff"), {0, ""});
    const AddressChangeOutcome outcome = changeAddress(script.runner(), "AA:BB:CC:DD:EE:FF", "en0");
    ASSERT_TRUE(outcome.ok()) << c.label;
    EXPECT_EQ(outcome.value().expected, "aa:bb:cc:dd:ee:ff") << c.label;
    std::vector<RunLine> expected = firstReads();
    expected.push_back(readLine("en0"));
    expected.push_back(changeLine("en0", "aa:bb:cc:dd:ee:ff"));
    expected.push_back(readLine("en0"));
    EXPECT_EQ(togetherSorted(script.runs(), 0, 2), expected) << c.label;
  }
}

struct ResultCase {
  const char* label;
  CommandResult change;
  std::string readBack;
  MACResult result;
};

class ChangeResultTest : public testing::TestWithParam<ResultCase> {};

TEST_P(ChangeResultTest, ResultReportsTheCommandAndTheReadBack) {
  const ResultCase& c = GetParam();
  ScriptedRunner script;
  script.on(listingLine(), {0, kListing});
  script.on(readLine("en1"), {0, configuration("en1", "00:11:22:33:44:55", "", true)});
  script.on(readLine("en1"), {0, c.readBack});
  script.on(changeLine("en1", "02:ab:cd:ef:44:55"), c.change);
  const AddressChangeOutcome outcome = changeAddress(script.runner(), "02:ab:cd:ef:44:55", "en1");
  ASSERT_TRUE(outcome.ok());
  const MACResult& result = outcome.value();
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(result.ipv4.has_value(), c.result.ipv4.has_value());
  EXPECT_EQ(result.commandMessage, c.result.commandMessage);  // byte for byte
}

MACResult expectedResult(std::string actual, bool verified, bool connected,
                         std::optional<std::string> ipv4, std::string message) {
  return MACResult{.interface = "en1",
                   .expected = "02:ab:cd:ef:44:55",
                   .actual = std::move(actual),
                   .verified = verified,
                   .connected = connected,
                   .ipv4 = std::move(ipv4),
                   .commandMessage = std::move(message)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeResultTest,
    testing::Values(
        ResultCase{
            "verified_silent_success",
            {0, ""},
            configuration("en1", "02:ab:cd:ef:44:55", "192.168.1.23", true),
            expectedResult("02:ab:cd:ef:44:55", true, true, "192.168.1.23", "ifconfig status 0: ")},
        ResultCase{"failed_command_still_gives_a_result",
                   {1, "ifconfig: ioctl (SIOCAIFADDR): Operation not permitted\n"},
                   configuration("en1", "00:11:22:33:44:55", "", true),
                   expectedResult("00:11:22:33:44:55", false, true, std::nullopt,
                                  "ifconfig status 1: ifconfig: ioctl (SIOCAIFADDR): Operation "
                                  "not permitted")},
        ResultCase{
            "command_cannot_start",
            {-1, "/sbin/ifconfig: No such file or directory"},
            configuration("en1", "00:11:22:33:44:55", "", false),
            expectedResult("00:11:22:33:44:55", false, false, std::nullopt,
                           "ifconfig status -1: " +
                               launchFailureText("/sbin/ifconfig: No such file or directory"))},
        // Tab, no-break space and line separators go at both ends, not inside.
        ResultCase{"output_trimmed_at_both_ends_only",
                   {0, "\t\xC2\xA0 first\n\tsecond \r\n\xE2\x80\xA8"},
                   configuration("en1", "02:ab:cd:ef:44:55", "", true),
                   expectedResult("02:ab:cd:ef:44:55", true, true, std::nullopt,
                                  "ifconfig status 0: first\n\tsecond")},
        ResultCase{
            "upper_case_read_back_is_verified",
            {0, ""},
            configuration("en1", "02:AB:CD:EF:44:55", "", true),
            expectedResult("02:ab:cd:ef:44:55", true, true, std::nullopt, "ifconfig status 0: ")},
        ResultCase{
            "other_address_read_back",
            {0, ""},
            configuration("en1", "02:ab:cd:ef:44:56", "", true),
            expectedResult("02:ab:cd:ef:44:56", false, true, std::nullopt, "ifconfig status 0: ")},
        ResultCase{"read_back_without_ether",
                   {0, ""},
                   "en1: flags=8822<BROADCAST,SMART,SIMPLEX,MULTICAST> mtu 1500\n",
                   expectedResult("", false, false, std::nullopt, "ifconfig status 0: ")},
        ResultCase{"read_back_with_unreadable_ether",
                   {0, ""},
                   configuration("en1", "02:11:22:33:44", "", true),
                   expectedResult("", false, true, std::nullopt, "ifconfig status 0: ")},
        ResultCase{
            "first_of_two_inet_lines",
            {0, ""},
            configuration("en1", "02:ab:cd:ef:44:55", "10.0.0.2", true) +
                "\tinet 10.0.0.3 netmask 0xff000000\n",
            expectedResult("02:ab:cd:ef:44:55", true, true, "10.0.0.2", "ifconfig status 0: ")}),
    [](const testing::TestParamInfo<ResultCase>& info) { return info.param.label; });

}  // namespace
}  // namespace orvane
