// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "records/mac_result.h"
#include "records/network_interface.h"

namespace orvane {
namespace {

NetworkInterface wifiInterface() {
  return {"en0", "Wi-Fi",        true, "a4:83:e7:0b:1c:2d", "02:11:22:33:44:55",
          true,  "192.168.1.23", true};
}

MACResult changeResult() {
  return {"en0",
          "02:11:22:33:44:55",
          "02:11:22:33:44:55",
          true,
          true,
          "192.168.1.23",
          "ifconfig en0 ether 02:11:22:33:44:55: exit 0"};
}

TEST(NetworkInterfaceEquality, EveryFieldCountsAndTextsCompareCanonically) {
  const NetworkInterface base = wifiInterface();
  NetworkInterface decomposed = base;
  decomposed.name = "Wi-Fi Caf\u00E9";
  NetworkInterface composed = base;
  composed.name = "Wi-Fi Cafe\u0301";
  EXPECT_EQ(decomposed, composed);

  const std::vector<std::pair<const char*, std::function<void(NetworkInterface&)>>> changes = {
      {"id", [](auto& r) { r.id = "en1"; }},
      {"name", [](auto& r) { r.name = "wi-fi"; }},
      {"wifi", [](auto& r) { r.wifi = false; }},
      {"hardwareMAC", [](auto& r) { r.hardwareMAC = "a4:83:e7:0b:1c:2e"; }},
      {"currentMAC", [](auto& r) { r.currentMAC = "02:11:22:33:44:56"; }},
      {"connected", [](auto& r) { r.connected = false; }},
      {"ipv4 absent", [](auto& r) { r.ipv4.reset(); }},
      {"ipv4 empty", [](auto& r) { r.ipv4 = ""; }},
      {"ipv4 other", [](auto& r) { r.ipv4 = "192.168.1.24"; }},
      {"defaultRoute", [](auto& r) { r.defaultRoute = false; }},
  };
  for (const auto& [field, change] : changes) {
    NetworkInterface other = base;
    change(other);
    EXPECT_NE(base, other) << field;
    EXPECT_NE(other, base) << field;
  }

  NetworkInterface noAddress = base;
  noAddress.ipv4.reset();
  NetworkInterface alsoNoAddress = noAddress;
  EXPECT_EQ(noAddress, alsoNoAddress);
}

TEST(MACResultEquality, EveryFieldCountsAndTextsCompareCanonically) {
  const MACResult base = changeResult();
  MACResult composed = base;
  composed.commandMessage = "r\u00E9ussi";
  MACResult decomposed = base;
  decomposed.commandMessage = "re\u0301ussi";
  EXPECT_EQ(composed, decomposed);

  const std::vector<std::pair<const char*, std::function<void(MACResult&)>>> changes = {
      {"interface", [](auto& r) { r.interface = "en1"; }},
      {"expected", [](auto& r) { r.expected = "02:11:22:33:44:56"; }},
      {"actual", [](auto& r) { r.actual = ""; }},
      {"verified", [](auto& r) { r.verified = false; }},
      {"connected", [](auto& r) { r.connected = false; }},
      {"ipv4 absent", [](auto& r) { r.ipv4.reset(); }},
      {"commandMessage", [](auto& r) { r.commandMessage = "failed"; }},
  };
  for (const auto& [field, change] : changes) {
    MACResult other = base;
    change(other);
    EXPECT_NE(base, other) << field;
  }
}

TEST(CodingKeys, KeyTextsAreTheFieldNamesAndMatchExactly) {
  using IK = NetworkInterface::CodingKeys;
  const std::vector<std::pair<IK, std::string>> interfaceKeys = {
      {IK::id, "id"},
      {IK::name, "name"},
      {IK::wifi, "wifi"},
      {IK::hardwareMAC, "hardwareMAC"},
      {IK::currentMAC, "currentMAC"},
      {IK::connected, "connected"},
      {IK::ipv4, "ipv4"},
      {IK::defaultRoute, "defaultRoute"},
  };
  for (const auto& [key, text] : interfaceKeys) {
    EXPECT_EQ(codingKeyText(key), text);
    EXPECT_EQ(networkInterfaceCodingKey(text), key);
  }
  using RK = MACResult::CodingKeys;
  const std::vector<std::pair<RK, std::string>> resultKeys = {
      {RK::interface, "interface"},
      {RK::expected, "expected"},
      {RK::actual, "actual"},
      {RK::verified, "verified"},
      {RK::connected, "connected"},
      {RK::ipv4, "ipv4"},
      {RK::commandMessage, "commandMessage"},
  };
  for (const auto& [key, text] : resultKeys) {
    EXPECT_EQ(codingKeyText(key), text);
    EXPECT_EQ(macResultCodingKey(text), key);
  }
  for (const char* name : {"ID", "Id", "IPv4", "hardwaremac", "id ", "", "0"}) {
    EXPECT_EQ(networkInterfaceCodingKey(name), std::nullopt) << name;
    EXPECT_EQ(macResultCodingKey(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace orvane
