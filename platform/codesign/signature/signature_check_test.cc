// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/signature_check.h"

#include <gtest/gtest.h>

#include <string>

#include <openssl/cms.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/codesign/signature/code_directory.h"
#include "platform/codesign/signature/content_digest.h"
#include "platform/codesign/signature/file_bytes.h"
#include "platform/codesign/signature/openssl_handles.h"
#include "platform/codesign/signature/signature_test_support.h"
#include "platform/codesign/signature/signature_writer.h"
#include "platform/codesign/signature/signed_file.h"

namespace orvane::codesign {
namespace {

using test::kRequirement;
using test::kTeam;
using test::pkiFile;
using test::signAs;

std::string derOfPem(const std::string& pem) {
  auto certificates = detail::readPemCertificates(pem).value();
  std::string der;
  for (const auto& certificate : certificates) {
    unsigned char* bytes = nullptr;
    int length = i2d_X509(certificate.get(), &bytes);
    der.append(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
  }
  return der;
}

// What the holder of another team's code-signing key can make under the same
// anchor: a code directory that names our identifier and team, signed with
// its own leaf, and a chain part that lists our (public) leaf first.
std::string signedByAnotherTeamPosingAsOurs(const std::string& content) {
  CodeDirectory directory;
  directory.identifier = "com.orvane.Orvane";
  directory.teamIdentifier = kTeam;
  directory.signedLength = content.size();
  directory.contentDigest = *detail::sha256(content);
  const std::string directoryBytes = encodeCodeDirectory(directory).value();

  const std::string keyPem = pkiFile("wrong-team-leaf.key");
  const std::string certificatePem = pkiFile("wrong-team-leaf.pem");
  detail::BioHandle keyBio = detail::memoryBio(keyPem);
  detail::KeyHandle key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  detail::BioHandle certificateBio = detail::memoryBio(certificatePem);
  detail::X509Handle signer(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
  detail::BioHandle directoryBio = detail::memoryBio(directoryBytes);
  detail::CmsHandle cms(CMS_sign(signer.get(), key.get(), nullptr, directoryBio.get(),
                                 CMS_DETACHED | CMS_BINARY | CMS_NOCERTS));
  EXPECT_TRUE(cms);
  unsigned char* der = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  std::string cmsBytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);

  const std::string chain =
      derOfPem(pkiFile("leaf.pem")) + derOfPem(pkiFile("wrong-team-chain.pem"));
  return joinSignedFile({content, directoryBytes, cmsBytes, chain}).value();
}

class CodeVerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto read = TrustAnchors::fromPem(pkiFile("anchor.pem"));
    ASSERT_TRUE(read.ok());
    anchors_.emplace(std::move(read).value());
  }
  Result<VerifiedCode> verify(std::string_view file, std::string_view requirement = kRequirement) {
    return verifyCodeAgainst(file, *anchors_, requirement);
  }
  // The same file read through a descriptor, as the helper reads its peers.
  Result<VerifiedCode> verifyFromDescriptor(std::string_view file,
                                            std::string_view requirement = kRequirement) {
    int fd = memfd_create("signed", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    auto verified = verifyCodeFileAgainst(fd, *anchors_, requirement);
    close(fd);
    return verified;
  }
  std::optional<TrustAnchors> anchors_;
  const std::string program_ = std::string(
                                   "\x7f"
                                   "ELF\x02\x01\x01",
                                   7) +
                               std::string(5000, 'p');
};

TEST_F(CodeVerificationTest, AcceptsTheBuildsSignerAndReportsWhatWasSigned) {
  const std::string file = signAs(program_, "");
  auto fromDescriptor = verifyFromDescriptor(file);
  ASSERT_TRUE(fromDescriptor.ok()) << fromDescriptor.error().reason;
  auto verified = verify(file);
  ASSERT_TRUE(verified.ok()) << verified.error().reason;
  const auto& signature = verified.value().signature;
  EXPECT_EQ(signature.codeDirectory.identifier, "com.orvane.Orvane");
  EXPECT_EQ(signature.codeDirectory.teamIdentifier, kTeam);
  EXPECT_TRUE(signature.codeDirectory.hardenedRuntime());
  EXPECT_EQ(signature.codeDirectory.signedLength, program_.size());
  ASSERT_EQ(signature.codeDirectory.entitlements.size(), 1u);
  EXPECT_EQ(signature.codeDirectory.entitlements[0].second, kTeam + ".com.orvane.Orvane");
  EXPECT_EQ(signature.leafOrganizationalUnit, kTeam);
  EXPECT_NE(signature.leafSubject.find("CN=Orvane Development Code Signing"), std::string::npos);
  EXPECT_EQ(unsignedContent(file).value(), program_);
}

TEST_F(CodeVerificationTest, RefusesEveryFaultySignature) {
  const std::string good = signAs(program_, "");
  const std::string otherProgram = std::string(
                                       "\x7f"
                                       "ELF",
                                       4) +
                                   std::string(3000, 'q');
  const std::string otherSigned = signAs(otherProgram, "");
  const std::size_t signatureSize = good.size() - program_.size();
  auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string file;
    std::string requirement;
  };
  const Case cases[] = {
      {"unsigned", program_, kRequirement},
      {"signed under another anchor", signAs(program_, "other-"), kRequirement},
      {"leaf of another team", signAs(program_, "wrong-team-"), kRequirement},
      {"leaf for mail, not code", signAs(program_, "email-"), kRequirement},
      {"other identifier", signAs(program_, "", "com.orvane.Other"), kRequirement},
      {"signed by another team's leaf, ours listed first",
       signedByAnotherTeamPosingAsOurs(program_), kRequirement},
      {"first byte changed", flipped(good, 0), kRequirement},
      {"last content byte changed", flipped(good, program_.size() - 1), kRequirement},
      {"code directory changed", flipped(good, program_.size() + 20), kRequirement},
      {"signature byte changed", flipped(good, program_.size() + 200), kRequirement},
      {"trailer truncated", good.substr(0, good.size() - 3), kRequirement},
      {"byte inserted before the signature", good.substr(0, 10) + "x" + good.substr(10),
       kRequirement},
      {"another binary's signature appended", program_ + otherSigned.substr(otherProgram.size()),
       kRequirement},
      {"signature without content", good.substr(program_.size()), kRequirement},
      {"signed twice",
       good + joinSignedFile({"", good.substr(program_.size(), 10), "C", "X"}).value(),
       kRequirement},
      {"unreadable requirement", good, "anchor apple generic and"},
      {"empty requirement", good, ""},
  };
  ASSERT_GT(signatureSize, 0u);
  for (const auto& c : cases) {
    auto verified = verify(c.file, c.requirement);
    EXPECT_FALSE(verified.ok()) << c.name;
    EXPECT_FALSE(verifyFromDescriptor(c.file, c.requirement).ok())
        << c.name << ", through a descriptor";
  }
}

// The mail leaf differs from the build's leaf in its extended key usage only;
// accepting it would mean CMS verified for S/MIME, not for code.
TEST_F(CodeVerificationTest, PurposeIsCodeSigning) {
  auto verified = verifyCode(signAs(program_, "email-"), *anchors_);
  ASSERT_FALSE(verified.ok());
  EXPECT_NE(verified.error().reason.find("verification failed"), std::string::npos)
      << verified.error().reason;
}

// No byte of the appended signature lies outside what verification checks:
// CMS leaves some SignedData fields unsigned, so this guards the extra rules.
TEST_F(CodeVerificationTest, EverySignatureByteMatters) {
  const std::string good = signAs(program_, "");
  for (std::size_t at = program_.size(); at < good.size(); ++at) {
    std::string changed = good;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    ASSERT_FALSE(verify(changed).ok())
        << "byte " << at - program_.size() << " of the signature; directory size "
        << splitSignedFile(good).value().codeDirectory.size();
  }
}

// The signer's issuer name in the CMS lies outside the signature. OpenSSL
// matches names in a canonical form (spaces collapsed, case folded), so an
// issuer name spelt with a vertical tab for a space, or in another case,
// would name the same leaf; matched byte for byte, no such second form of a
// signed file verifies.
TEST_F(CodeVerificationTest, TheSignerIsNamedByTheLeafsExactIssuer) {
  const std::string good = signAs(program_, "");
  const auto leaf = std::move(detail::readPemCertificates(pkiFile("leaf.pem")).value().front());
  unsigned char* bytes = nullptr;
  const int length = i2d_X509_NAME(X509_get_issuer_name(leaf.get()), &bytes);
  ASSERT_GT(length, 0);
  const std::string issuer(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  const std::string_view cms = splitSignedFile(good).value().cms;
  const std::size_t inCms = cms.find(issuer);
  ASSERT_NE(inCms, std::string_view::npos) << "the SignerInfo names the leaf's issuer";
  const std::size_t at = static_cast<std::size_t>(cms.data() - good.data()) + inCms;
  int variants = 0;
  for (std::size_t i = 0; i < issuer.size(); ++i) {
    const char byte = issuer[i];
    std::string other;
    if (byte == ' ') other = "\v";
    if (byte >= 'A' && byte <= 'Z') other = std::string(1, static_cast<char>(byte - 'A' + 'a'));
    if (other.empty()) continue;
    std::string changed = good;
    changed[at + i] = other[0];
    ++variants;
    EXPECT_FALSE(verify(changed).ok())
        << "issuer byte " << i << " '" << byte << "' spelt as " << int{other[0]};
  }
  EXPECT_GT(variants, 0);
}

TEST_F(CodeVerificationTest, AnchorsOfAnotherPkiTrustOnlyTheirOwnChains) {
  auto other = TrustAnchors::fromPem(pkiFile("other-anchor.pem"));
  ASSERT_TRUE(other.ok());
  const auto& otherAnchors = other.value();
  EXPECT_TRUE(verifyCode(signAs(program_, "other-"), otherAnchors).ok());
  EXPECT_FALSE(verifyCode(signAs(program_, ""), otherAnchors).ok());
}

TEST_F(CodeVerificationTest, SigningRefusesBadInput) {
  SigningRequest request;
  request.identifier = "com.orvane.Orvane";
  request.keyPem = pkiFile("leaf.key");
  request.chainPem = pkiFile("chain.pem");
  EXPECT_FALSE(signCode(signAs(program_, ""), request).ok()) << "already signed";
  SigningRequest foreignKey = request;
  foreignKey.keyPem = pkiFile("other-leaf.key");
  EXPECT_FALSE(signCode(program_, foreignKey).ok()) << "key of another certificate";
  SigningRequest noChain = request;
  noChain.chainPem = "not a certificate";
  EXPECT_FALSE(signCode(program_, noChain).ok());
}

}  // namespace
}  // namespace orvane::codesign
