// SPDX-License-Identifier: Apache-2.0
#include "parsing/interface_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

constexpr std::string_view kConfiguration =
    "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
    "\toptions=6463<RXCSUM,TXCSUM,TSO4,TSO6,CHANNEL_IO,PARTIAL_CSUM,ZEROINVERT_CSUM>\n"
    "\tether a4:83:e7:0b:1c:2d\n"
    "\tinet6 fe80::1c8a:5f3e:9d2b:7a10%en0 prefixlen 64 secured scopeid 0xe\n"
    "\tinet 192.168.1.23 netmask 0xffffff00 broadcast 192.168.1.255\n"
    "\tinet 10.0.0.5 netmask 0xff000000 broadcast 10.255.255.255\n"
    "\tnd6 options=201<PERFORMNUD,DAD>\n"
    "\tmedia: autoselect\n"
    "\tstatus: active\n";

struct ValueCase {
  const char* label;
  std::string key;
  std::string configuration;
  std::optional<std::string> value;
};

TEST(InterfaceValue, SecondWordOfTheFirstLineStartingWithTheKey) {
  const std::vector<ValueCase> cases = {
      {"ether in a real text", "ether", std::string(kConfiguration), "a4:83:e7:0b:1c:2d"},
      {"first inet, after inet6", "inet", std::string(kConfiguration), "192.168.1.23"},
      {"bare key is passed over", "ether", "\tether\n\tether 00:11:22:33:44:55 x\n",
       "00:11:22:33:44:55"},
      {"key is case-sensitive", "ether", "\tEther 00:11:22:33:44:55\n", std::nullopt},
      {"key is a whole word", "inet", "\tinet6 ::1\n\tinetx 1.2.3.4\n", std::nullopt},
      {"runs of blanks and no-break spaces", "inet", " \t inet \t\u00A0 10.1.2.3  up", "10.1.2.3"},
      {"CR LF line ends", "ether", "ether 00:11:22:33:44:55\r\nstatus: active\r\n",
       "00:11:22:33:44:55"},
      {"key not first on its line", "ether", "media ether 00:11:22:33:44:55", std::nullopt},
      {"absent key", "ether", "status: active\n", std::nullopt},
      {"empty text", "ether", "", std::nullopt},
      {"ill-formed bytes", "ether", "\xE2\x80 ether\xFF\nether \xC2\xC2 x", "\xC2\xC2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interfaceValue(c.key, c.configuration), c.value) << c.label;
  }
}

TEST(IsLinkActive, OnlyTheExactTrimmedLine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(kConfiguration), true},
      {"\t\tstatus: active   \n", true},
      {"status: active\r\n", true},
      {"\u00A0status: active\u3000", true},
      {"\tstatus: inactive\n", false},
      {"\tstatus:active\n", false},
      {"\tStatus: active\n", false},
      {"\tstatus: active now\n", false},
      {"\tstatus:  active\n", false},
      {"ether 00:11:22:33:44:55\n", false},
      {"", false},
      {"status: active\xFF", false},
  };
  for (const auto& [configuration, active] : cases) {
    EXPECT_EQ(isLinkActive(configuration), active) << configuration;
  }
}

}  // namespace
}  // namespace orvane
