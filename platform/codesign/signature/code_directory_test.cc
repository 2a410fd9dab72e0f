// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/code_directory.h"

#include <gtest/gtest.h>

namespace orvane::codesign {
namespace {

CodeDirectory sample() {
  CodeDirectory d;
  d.identifier = "com.orvane.Orvane.helper";
  d.teamIdentifier = "ORV4N3TEAM";
  d.flags = kHardenedRuntimeFlag;
  d.entitlements = {{"com.apple.application-identifier", "ORV4N3TEAM.com.orvane.Orvane.helper"},
                    {"empty", ""}};
  d.signedLength = 0x1122334455ull;
  for (std::size_t i = 0; i < d.contentDigest.size(); ++i) d.contentDigest[i] = std::uint8_t(i);
  return d;
}

TEST(CodeDirectoryTest, RoundTripsEveryField) {
  auto encoded = encodeCodeDirectory(sample());
  ASSERT_TRUE(encoded.ok());
  auto decoded = decodeCodeDirectory(encoded.value());
  ASSERT_TRUE(decoded.ok()) << decoded.error().reason;
  EXPECT_EQ(decoded.value(), sample());
  EXPECT_TRUE(decoded.value().hardenedRuntime());
}

TEST(CodeDirectoryTest, RefusesWhatItCannotCarry) {
  struct Case {
    const char* name;
    void (*spoil)(CodeDirectory&);
  };
  const Case cases[] = {
      {"empty identifier", [](CodeDirectory& d) { d.identifier.clear(); }},
      {"NUL in identifier", [](CodeDirectory& d) { d.identifier += std::string(1, '\0') + "x"; }},
      {"long identifier", [](CodeDirectory& d) { d.identifier.assign(2000, 'a'); }},
      {"unknown flag", [](CodeDirectory& d) { d.flags |= 1; }},
      {"duplicate entitlement",
       [](CodeDirectory& d) {
         d.entitlements.push_back({"empty", "x"});
       }},
      {"empty entitlement key",
       [](CodeDirectory& d) {
         d.entitlements.push_back({"", "x"});
       }},
  };
  for (const auto& c : cases) {
    CodeDirectory d = sample();
    c.spoil(d);
    EXPECT_FALSE(encodeCodeDirectory(d).ok()) << c.name;
  }
}

TEST(CodeDirectoryTest, DecodingIsStrict) {
  const std::string good = encodeCodeDirectory(sample()).value();
  auto withByte = [&](std::size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"wrong magic", withByte(0, 'X')},
      {"other version", withByte(11, 2)},
      {"unknown flag", withByte(15, 1)},
      {"other digest type", withByte(24, 2)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      // The identifier length (after magic, version, flags, length, type, digest)
      // claims more than the record holds.
      {"identifier length too long", withByte(57, char(0xff))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decodeCodeDirectory(c.bytes).ok()) << c.name;
  }
}

}  // namespace
}  // namespace orvane::codesign
