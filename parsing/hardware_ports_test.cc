// SPDX-License-Identifier: Apache-2.0
#include "parsing/hardware_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane {
namespace MACCore {
void PrintTo(const Port& port, std::ostream* os) {
  *os << "{" << port.name << ", " << port.device << ", " << port.hardware << ", "
      << (port.wifi ? "Wi-Fi" : "Ethernet") << "}";
}
}  // namespace MACCore
namespace {

using MACCore::Port;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The classification follows the locale's case rules; these cases assume one
// without the Turkic dotless i.
class HardwarePortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("en_US", &status);
  }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(saved_.c_str(), &status);
  }

 private:
  std::string saved_ = uloc_getDefault();
};

TEST_F(HardwarePortsTest, ReadsEveryBlockInOrderIncludingTheLast) {
  const std::string listing =
      "\r\n"
      "Hardware Port: Wi-Fi\r\n"
      "\tDevice: en0\r\n"
      "\u00A0Ethernet Address: A4:83:E7:0B:1C:2D\r\n"
      "\r\n"
      "Hardware Port: Thunderbolt Bridge\r\n"
      "Device: bridge0\r\n"
      "Ethernet Address: 36:1a:2b:3c:4d:50\r\n"
      "\r\n"
      "  Hardware Port: USB 10/100/1000 LAN Ethernet \r\n"
      "\t\tDevice: en7\u2003\r\n"
      "Ethernet Address: 00:e0:4c:68:01:02\r\n"
      "\r\n"
      "VLAN Configurations\r\n"
      "===================\r\n";
  EXPECT_THAT(parseHardwarePorts(listing),
              ElementsAre(Port{"Wi-Fi", "en0", "a4:83:e7:0b:1c:2d", true},
                          Port{"USB 10/100/1000 LAN Ethernet", "en7", "00:e0:4c:68:01:02", false}));
}

struct BlockCase {
  const char* label;
  std::string listing;
  std::optional<Port> port;  // the one port expected, or none
};

std::string block(std::string_view name, std::string_view device, std::string_view address) {
  return "Hardware Port: " + std::string(name) + "\nDevice: " + std::string(device) +
         "\nEthernet Address: " + std::string(address) + "\n";
}

TEST_F(HardwarePortsTest, KeepsOnlyEnEthernetAndWiFiPortsWithAUnicastAddress) {
  const std::string mac = "00:11:22:33:44:55";
  const auto none = std::nullopt;
  const std::vector<BlockCase> cases = {
      {"plain Ethernet", block("Ethernet", "en1", mac), Port{"Ethernet", "en1", mac, false}},
      {"upper-case address is lowered", block("Ethernet", "en1", "0A:1B:2C:3D:4E:5F"),
       Port{"Ethernet", "en1", "0a:1b:2c:3d:4e:5f", false}},
      {"WI-FI", block("WI-FI", "en0", mac), Port{"WI-FI", "en0", mac, true}},
      {"AirPort", block("AirPort", "en0", mac), Port{"AirPort", "en0", mac, true}},
      {"Thunderbolt Ethernet", block("Thunderbolt Ethernet Slot 1", "en3", mac),
       Port{"Thunderbolt Ethernet Slot 1", "en3", mac, false}},
      {"both words: Wi-Fi wins", block("Ethernet over Wi-Fi", "en2", mac),
       Port{"Ethernet over Wi-Fi", "en2", mac, true}},
      {"en12", block("Ethernet", "en12", mac), Port{"Ethernet", "en12", mac, false}},
      {"second space stays in the name", block(" Wi-Fi", "en0", mac),
       Port{" Wi-Fi", "en0", mac, true}},
      {"later device line wins",
       "Hardware Port: Ethernet\nDevice: bridge0\nDevice: en4\nEthernet Address: " + mac,
       Port{"Ethernet", "en4", mac, false}},
      {"no address, then the next block",
       "Hardware Port: Wi-Fi\nDevice: en0\n" + block("Ethernet", "en1", mac),
       Port{"Ethernet", "en1", mac, false}},
      {"address text that is no address", block("Wi-Fi", "en0", "N/A"), none},
      {"address after two spaces", block("Wi-Fi", "en0", " " + mac), none},
      {"no device line", "Hardware Port: Wi-Fi\nEthernet Address: " + mac, none},
      {"no address line", "Hardware Port: Wi-Fi\nDevice: en0\n", none},
      {"lines before any header", "Device: en0\nEthernet Address: " + mac + "\n", none},
      {"bridge device", block("Ethernet Bridge", "bridge0", mac), none},
      {"Bluetooth", block("Bluetooth PAN", "en5", mac), none},
      {"USB LAN adapter without the word", block("USB 10/100 LAN", "en6", mac), none},
      {"Thunderbolt", block("Thunderbolt 1", "en2", mac), none},
      {"En0", block("Ethernet", "En0", mac), none},
      {"en", block("Ethernet", "en", mac), none},
      {"en0s1", block("Ethernet", "en0s1", mac), none},
      {"en 0", block("Ethernet", "en 0", mac), none},
      {"two spaces before the device", block("Ethernet", " en0", mac), none},
      {"Arabic-Indic digit", block("Ethernet", "en\u0661", mac), none},
      {"multicast", block("Ethernet", "en1", "01:00:5e:00:00:01"), none},
      {"all zero", block("Ethernet", "en1", "00:00:00:00:00:00"), none},
      {"broadcast", block("Ethernet", "en1", "ff:ff:ff:ff:ff:ff"), none},
      {"02:00:00:00:00:00", block("Ethernet", "en1", "02:00:00:00:00:00"), none},
      {"prefix is case-sensitive", "hardware port: Ethernet\nDevice: en1\nEthernet Address: " + mac,
       none},
      {"prefix needs its space", "Hardware Port:Ethernet\nDevice: en1\nEthernet Address: " + mac,
       none},
  };
  for (const auto& c : cases) {
    const auto ports = parseHardwarePorts(c.listing);
    if (c.port) {
      EXPECT_THAT(ports, ElementsAre(*c.port)) << c.label;
    } else {
      EXPECT_THAT(ports, IsEmpty()) << c.label;
    }
  }
}

// Trimming leaves a header with a blank name as "Hardware Port:", without the
// prefix's space. Such a header, like one without the space, must still end
// the block before it, or its port's device and address would be read as the
// previous port's.
TEST_F(HardwarePortsTest, HeaderThePrefixMissesStillEndsTheBlockBeforeIt) {
  const Port wifi{"Wi-Fi", "en0", "a4:83:e7:11:22:33", true};
  for (const char* header : {"Hardware Port: ", "Hardware Port: \t\u00A0", "\tHardware Port:",
                             "Hardware Port:Thunderbolt Ethernet", "Hardware Port:\u00A0Wi-Fi"}) {
    const std::string listing = block("Wi-Fi", "en0", "a4:83:e7:11:22:33") + "\n" + header +
                                "\nDevice: en5\nEthernet Address: 00:11:22:33:44:55\n";
    EXPECT_THAT(parseHardwarePorts(listing), ElementsAre(wifi)) << header;
  }
}

TEST_F(HardwarePortsTest, EmptyTextAndDuplicateBlocks) {
  EXPECT_THAT(parseHardwarePorts(""), IsEmpty());
  const std::string twice = block("Wi-Fi", "en0", "00:11:22:33:44:55") + "\n" +
                            block("Wi-Fi", "en0", "00:11:22:33:44:55");
  const Port wifi{"Wi-Fi", "en0", "00:11:22:33:44:55", true};
  EXPECT_THAT(parseHardwarePorts(twice), ElementsAre(wifi, wifi));
}

TEST_F(HardwarePortsTest, IllFormedUtf8IsReadWithoutHarm) {
  // The name keeps its bytes; damaged device or address lines only lose their block.
  const std::string listing = block(
                                  "\xFF"
                                  "Ethernet\xC2",
                                  "en1", "00:11:22:33:44:55") +
                              block("Wi-Fi", "en\xE2\x80", "00:11:22:33:44:56") +
                              block("Wi-Fi", "en2", "00:11:22:33:44:5\xF0") +
                              "Hardware Port: \xE2\x80\xA8\xE2\x80\nDevice: \xC0\x80";
  EXPECT_THAT(parseHardwarePorts(listing), ElementsAre(Port{"\xFF"
                                                            "Ethernet\xC2",
                                                            "en1", "00:11:22:33:44:55", false}));
}

}  // namespace
}  // namespace orvane
