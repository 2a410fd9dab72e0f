// SPDX-License-Identifier: Apache-2.0
#include "core/mac_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {
namespace {

struct AddressCase {
  std::string input;
  std::optional<std::string> canonical;
  bool validUnicast;
  bool locallyAdministered;
};

TEST(AddressRules, NormalizeValidateAndLocalBit) {
  const auto none = std::nullopt;
  const std::vector<AddressCase> cases = {
      // Readable and acceptable.
      {"AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff", true, true},
      {"Aa:bB:cc:DD:ee:Ff", "aa:bb:cc:dd:ee:ff", true, true},
      {"02:00:00:00:00:01", "02:00:00:00:00:01", true, true},
      {"00:11:22:33:44:55", "00:11:22:33:44:55", true, false},
      {"0A:1B:2C:3D:4E:5F", "0a:1b:2c:3d:4e:5f", true, true},
      // Readable but refused.
      {"01:00:5e:00:00:01", "01:00:5e:00:00:01", false, false},
      {"03:00:00:00:00:00", "03:00:00:00:00:00", false, false},
      {"00:00:00:00:00:00", "00:00:00:00:00:00", false, false},
      {"FF:FF:FF:FF:FF:FF", "ff:ff:ff:ff:ff:ff", false, false},
      {"02:00:00:00:00:00", "02:00:00:00:00:00", false, false},
      // Unreadable.
      {"", none, false, false},
      {"aa-bb-cc-dd-ee-ff", none, false, false},
      {"aabb.ccdd.eeff", none, false, false},
      {"aabbccddeeff", none, false, false},
      {"a:b:c:d:e:f", none, false, false},
      {"aaa:bb:cc:dd:ee:ff", none, false, false},
      {"0a:1b:2c:3d:4e:5f:", none, false, false},
      {":0a:1b:2c:3d:4e:5f", none, false, false},
      {"0a:1b::3d:4e:5f", none, false, false},
      {"0a:1b:2c:3d:4e", none, false, false},
      {"0a:1b:2c:3d:4e:5f:60", none, false, false},
      {" 0a:1b:2c:3d:4e:5f", none, false, false},
      {"0a:1b:2c:3d:4e:5f ", none, false, false},
      {"0a:1b:2c:3d:4e:5f\n", none, false, false},
      {"0a:1b:2c:3d:4e:5\n", none, false, false},
      {"0a:1b:2c:3d:4e:+f", none, false, false},
      {"0a:1b:2c:3d:4e: f", none, false, false},
      {"0a:1b:2c:3d:4e:5g", none, false, false},
      {"0a:1b:2c:3d:4e:5\xEF\xBC\xA6", none, false, false},  // full-width F
      {"0a:1b:2c:3d:4e:\xC2\xAA", none, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeMAC(c.input), c.canonical) << c.input;
    EXPECT_EQ(isValidUnicastMAC(c.input), c.validUnicast) << c.input;
    EXPECT_EQ(isLocallyAdministeredMAC(c.input), c.locallyAdministered) << c.input;
  }
}

TEST(AddressRules, RandomAddressesAreCanonicalLocalUnicast) {
  std::set<std::string> seen;
  std::set<int> secondOctets;
  for (int i = 0; i < 200; ++i) {
    const std::string mac = randomLocallyAdministeredMAC();
    ASSERT_EQ(mac.size(), 17u);
    ASSERT_EQ(normalizeMAC(mac), mac);
    EXPECT_EQ(std::stoi(mac.substr(0, 2), nullptr, 16) % 4, 2) << mac;
    EXPECT_TRUE(isLocallyAdministeredMAC(mac)) << mac;
    seen.insert(mac);
    secondOctets.insert(std::stoi(mac.substr(3, 2), nullptr, 16));
  }
  // 46 random bits: a repeat or a stuck byte means the source is not used.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_GT(secondOctets.size(), 50u);
}

TEST(AddressRules, BytesAndTextRoundTripAndTheLocalBitsAreSetOnDrawnBytes) {
  EXPECT_EQ(macBytes("0A:1b:2C:3d:4E:5f"), (MACBytes{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));
  EXPECT_EQ(macBytes("0a-1b-2c-3d-4e-5f"), std::nullopt);
  EXPECT_EQ(formatMAC({0x00, 0x1b, 0x21, 0x0a, 0xf0, 0xff}), "00:1b:21:0a:f0:ff");
  struct Case {
    MACBytes drawn;
    std::string address;
  } cases[] = {
      {{0x00, 0, 0, 0, 0, 1}, "02:00:00:00:00:01"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "fe:ff:ff:ff:ff:ff"},
      {{0x01, 0x11, 0x22, 0x33, 0x44, 0x55}, "02:11:22:33:44:55"},
      {{0xad, 0, 0, 0, 0, 0}, "ae:00:00:00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(locallyAdministeredMAC(c.drawn), c.address);
}

}  // namespace
}  // namespace orvane
