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

// What `ifconfig -a` prints: a block per interface, each starting with an
// unindented "NAME: flags=" line.
constexpr std::string_view kLoopback =
    "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n"
    "\tinet 127.0.0.1 netmask 0xff000000\n";
constexpr std::string_view kEn1 =
    "en1: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
    "\tether 02:00:00:00:00:01\n"
    "\tstatus: inactive\n";

TEST(SplitInterfaceBlocks, EachBlockIsItsFirstLineAndTheIndentedLinesUnderIt) {
  const std::string all = std::string(kLoopback) + std::string(kConfiguration) + std::string(kEn1);
  const std::vector<InterfaceBlock> blocks = splitInterfaceBlocks(all);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].name, "lo0");
  EXPECT_EQ(blocks[1].name, "en0");
  EXPECT_EQ(blocks[2].name, "en1");
  // Without the line break that ends each: the block as the reader of one
  // interface's text reads it.
  EXPECT_EQ(std::string(blocks[0].configuration) + "\n", kLoopback);
  EXPECT_EQ(std::string(blocks[1].configuration) + "\n", kConfiguration);
  EXPECT_EQ(interfaceValue("ether", blocks[1].configuration), "a4:83:e7:0b:1c:2d");
  EXPECT_TRUE(isLinkActive(blocks[1].configuration));
  // One block's lines never reach its neighbour's reading.
  EXPECT_EQ(interfaceValue("ether", blocks[0].configuration), std::nullopt);
  EXPECT_FALSE(isLinkActive(blocks[2].configuration));
}

struct BlockCase {
  const char* label;
  std::string all;
  std::optional<std::string> en1;  // interfaceBlock("en1", all)
};

TEST(InterfaceBlock, OnlyTheOneBlockNamedExactlySo) {
  const std::string en1(kEn1.substr(0, kEn1.size() - 1));
  const std::vector<BlockCase> cases = {
      {"among others", std::string(kLoopback) + std::string(kEn1) + std::string(kConfiguration),
       en1},
      {"last, without a final break", std::string(kLoopback) + en1, en1},
      {"missing", std::string(kLoopback) + std::string(kConfiguration), std::nullopt},
      {"empty text", "", std::nullopt},
      {"the tool's error alone", "ifconfig: interface en1 does not exist\n", std::nullopt},
      {"repeated: neither is taken", std::string(kEn1) + std::string(kLoopback) + std::string(kEn1),
       std::nullopt},
      {"a longer name is another", "en10: flags=0<> mtu 1500\n\tether 02:00:00:00:00:10\n",
       std::nullopt},
      {"a name the device's starts with is another", "en: flags=0<> mtu 1500\n", std::nullopt},
      {"an indented first line is no block",
       "\ten1: flags=0<> mtu 1500\n\tether 02:00:00:00:00:09\n", std::nullopt},
      {"a name of two words is no block", "x en1: flags=0<> mtu 1500\n", std::nullopt},
      {"an inner line that looks like a header is the block's own",
       "en0: flags=0<> mtu 1500\n\ten1: flags=0<> mtu 1500\n", std::nullopt},
      {"an unindented line ends the block",
       "en1: flags=0<> mtu 1500\nifconfig: warning\n\tether 02:00:00:00:00:09\n",
       "en1: flags=0<> mtu 1500"},
      {"an empty line does not end the block", "en1: flags=0<> mtu 1500\n\n\tstatus: active\n",
       "en1: flags=0<> mtu 1500\n\n\tstatus: active"},
      {"CR LF line ends", "en1: flags=0<> mtu 1500\r\n\tstatus: active\r\n",
       "en1: flags=0<> mtu 1500\r\n\tstatus: active"},
  };
  for (const BlockCase& c : cases) {
    const std::optional<std::string_view> block = interfaceBlock("en1", c.all);
    EXPECT_EQ(block ? std::optional<std::string>(*block) : std::nullopt, c.en1) << c.label;
  }
}

}  // namespace
}  // namespace orvane
