// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/cms_digest_algorithms.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::codesign {
namespace {

std::string tlv(unsigned char tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  if (contents.size() < 0x80) {
    out.push_back(static_cast<char>(contents.size()));
  } else {
    out += "\x82";
    out.push_back(static_cast<char>(contents.size() >> 8));
    out.push_back(static_cast<char>(contents.size() & 0xff));
  }
  return out + contents;
}

const std::string kSha256 = tlv(0x06, "\x60\x86\x48\x01\x65\x03\x04\x02\x01");
const std::string kSha1 = tlv(0x06, "\x2b\x0e\x03\x02\x1a");
const std::string kNull("\x05\x00", 2);
const std::string kSignedDataType = tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02");

// A SignedData shaped like the ones this module makes, with the given
// digestAlgorithms contents; what follows the set does not matter here.
std::string signedDataWith(const std::string& algorithms,
                           const std::string& type = kSignedDataType) {
  const std::string signedData = tlv(0x02, "\x01") + tlv(0x31, algorithms) +
                                 tlv(0x30, tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01")) +
                                 tlv(0x31, std::string(300, '\0'));
  return tlv(0x30, type + tlv(0xa0, tlv(0x30, signedData)));
}

TEST(CmsDigestAlgorithmsTest, OnlyExactlySha256Passes) {
  struct Case {
    const char* name;
    std::string der;
    bool passes;
  };
  const std::string good = signedDataWith(tlv(0x30, kSha256));
  const Case cases[] = {
      {"SHA-256 without parameters", good, true},
      {"SHA-256 with NULL parameters", signedDataWith(tlv(0x30, kSha256 + kNull)), true},
      {"SHA-1", signedDataWith(tlv(0x30, kSha1)), false},
      {"unknown algorithm",
       signedDataWith(tlv(0x30, tlv(0x06, "\x60\x86\x48\x01\x65\x03\x04\x7f\x7e"))), false},
      {"SHA-256 twice", signedDataWith(tlv(0x30, kSha256) + tlv(0x30, kSha256)), false},
      {"SHA-256 and SHA-1", signedDataWith(tlv(0x30, kSha256) + tlv(0x30, kSha1)), false},
      {"empty set", signedDataWith(""), false},
      {"parameters other than NULL", signedDataWith(tlv(0x30, kSha256 + tlv(0x04, "x"))), false},
      {"something after the parameters", signedDataWith(tlv(0x30, kSha256 + kNull + kNull)), false},
      {"not SignedData",
       signedDataWith(tlv(0x30, kSha256), tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x03")),
       false},
      {"cut short", good.substr(0, 30), false},
      {"length past the end", good.substr(0, 1) + "\x84\x7f\xff\xff\xff" + good.substr(4), false},
      {"indefinite length", std::string("\x30\x80", 2) + good.substr(4) + std::string(2, '\0'),
       false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announcesOnlySha256(c.der), c.passes) << c.name;
  }
}

}  // namespace
}  // namespace orvane::codesign
