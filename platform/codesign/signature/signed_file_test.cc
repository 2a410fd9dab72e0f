// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/signed_file.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvane::codesign {
namespace {

const SignatureParts kParts{
    "\x7f"
    "ELF program bytes",
    "DIRECTORY", "CMS-DER", "CHAIN-DER"};

std::string joined() { return joinSignedFile(kParts).value(); }

// Overwrites one big-endian length field of the trailer.
std::string withTrailerField(std::string file, int field, std::uint32_t value) {
  std::size_t at = file.size() - kSignatureTrailerSize + 4 * field;
  for (int i = 3; i >= 0; --i, value >>= 8) file[at + i] = static_cast<char>(value & 0xff);
  return file;
}

TEST(SignedFileTest, SplitGivesBackWhatWasJoined) {
  std::string file = joined();
  EXPECT_TRUE(hasSignatureTrailer(file));
  auto split = splitSignedFile(file);
  ASSERT_TRUE(split.ok()) << split.error().reason;
  const auto& parts = split.value();
  EXPECT_EQ(parts.content, kParts.content);
  EXPECT_EQ(parts.codeDirectory, kParts.codeDirectory);
  EXPECT_EQ(parts.cms, kParts.cms);
  EXPECT_EQ(parts.chain, kParts.chain);
}

TEST(SignedFileTest, RefusesMalformedTrailers) {
  const std::string file = joined();
  const std::size_t whole = file.size();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"unsigned", std::string(kParts.content)},
      {"empty", ""},
      {"last byte cut", file.substr(0, whole - 1)},
      {"magic only", std::string(kSignatureMagic)},
      {"trailer only", file.substr(whole - kSignatureTrailerSize)},
      {"zero directory length", withTrailerField(file, 0, 0)},
      {"zero chain length", withTrailerField(file, 2, 0)},
      {"huge cms length", withTrailerField(file, 1, 0xffffffffu)},
      {"lengths past the start", withTrailerField(file, 0, 60000)},
      {"other version", withTrailerField(file, 3, 2)},
      {"signed twice", file + joinSignedFile(SignatureParts{"", "D", "C", "X"}).value()},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(splitSignedFile(c.bytes).ok()) << c.name;
  }
}

TEST(SignedFileTest, JoinRefusesContentThatIsAlreadySigned) {
  SignatureParts again = kParts;
  const std::string file = joined();
  again.content = file;
  EXPECT_FALSE(joinSignedFile(again).ok());
}

}  // namespace
}  // namespace orvane::codesign
