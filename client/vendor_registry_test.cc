// SPDX-License-Identifier: Apache-2.0
#include "client/vendor_registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ipc/ipc_test_support.h"

namespace orvane::client {
namespace {

// The registries' own shapes: a header, CRLF line ends, names with commas
// and doubled quotes, an address spanning lines, and a MA-L block (the
// registration authority's 70:b3:d5) split into MA-S assignments.
constexpr std::string_view kLarge =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-L,001B21,Intel Corporate,\"Lot 8, Jalan Hi-Tech 2/3 Kulim Kedah MY 09000 \"\r\n"
    "MA-L,001EFC,\"JSC \"\"MASSA-K\"\"\",\"15, A, Pirogovskaya nab.\r\n"
    "Saint-Petersburg \"\"RU\"\" 194044 \"\r\n"
    "MA-L,08EA44,\"Extreme Networks, Inc.\",\"2121 RDU Center Drive \nMorrisville NC US \"\r\n"
    "MA-L,70B3D5,IEEE Registration Authority,445 Hoes Lane Piscataway NJ US 08554 \r\n"
    "MA-L,ZZZZZZ,Not hexadecimal,\r\n"
    "MA-L,0050C2,,\r\n";
constexpr std::string_view kSmall =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-S,70B3D5F2F,TELEPLATFORMS,\"Polbina st., 3/1 Moscow  RU 109388 \"\r\n"
    "MA-S,70B3D5719,2M Technology,802 Greenview Drive  Grand Prairie TX US 75050 ";  // no line end

const std::vector<std::string> kAddresses = {
    "00:1b:21:0a:0b:0c", "00:1e:fc:00:00:01", "08:ea:44:00:00:01",
    "70:b3:d5:f2:f0:01", "70:b3:d5:71:90:01", "70:b3:d5:00:00:01",
    "0a:1b:21:0a:0b:0c", "00:50:c2:00:00:01", "a4:83:e7:00:00:01"};

TEST(VendorRegistry, FindsTheLongestAssignmentWhateverPiecesTheFilesComeIn) {
  const std::map<std::string, std::string> expected = {
      {"00:1b:21:0a:0b:0c", "Intel Corporate"},
      {"00:1e:fc:00:00:01", "JSC \"MASSA-K\""},
      {"08:ea:44:00:00:01", "Extreme Networks, Inc."},
      {"70:b3:d5:f2:f0:01", "TELEPLATFORMS"},
      {"70:b3:d5:71:90:01", "2M Technology"},
      {"70:b3:d5:00:00:01", "IEEE Registration Authority"},
  };
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    SCOPED_TRACE(piece);
    VendorRegistry registry(kAddresses);
    for (std::string_view file : {kLarge, kSmall}) {
      for (std::size_t at = 0; at < file.size(); at += piece) registry.feed(file.substr(at, piece));
      registry.endFile();
    }
    std::map<std::string, std::string> found;
    for (const std::string& address : kAddresses) {
      if (auto vendor = registry.vendorOf(address)) found[address] = *vendor;
    }
    // Not found: a locally administered address (the same bytes otherwise
    // as Intel's), an assignment with an empty name, an unlisted prefix.
    EXPECT_EQ(found, expected);
  }
}

TEST(VendorRegistry, OnlyWhatIsAskedForIsKeptAndNothingIsReadForNone) {
  VendorRegistry registry({"00:1b:21:0a:0b:0c"});
  registry.feed(kLarge);
  registry.endFile();
  EXPECT_EQ(registry.vendorOf("08:ea:44:00:00:01"), std::nullopt);
  EXPECT_EQ(registry.vendorOf("00:1b:21:ff:ff:ff"), "Intel Corporate");

  EXPECT_FALSE(VendorRegistry({"02:4f:52:56:01:00", "01:00:5e:00:00:01", "bad"}).wantsAny());
}

TEST(VendorRegistry, ReadsTheFilesOfADirectoryAndMissingOnesAddNothing) {
  ipc::test::TemporaryDirectory directory;
  std::ofstream(std::filesystem::path(directory.path()) / "oui.csv") << kLarge;
  std::ofstream(std::filesystem::path(directory.path()) / "oui36.csv") << kSmall;
  VendorRegistry registry(kAddresses);
  readVendorRegistry(registry, directory.path());
  EXPECT_EQ(registry.vendorOf("00:1b:21:0a:0b:0c"), "Intel Corporate");
  EXPECT_EQ(registry.vendorOf("70:b3:d5:71:90:01"), "2M Technology");

  VendorRegistry none(kAddresses);
  readVendorRegistry(none, std::filesystem::path(directory.path()) / "absent");
  EXPECT_EQ(none.vendorOf("00:1b:21:0a:0b:0c"), std::nullopt);
}

}  // namespace
}  // namespace orvane::client
