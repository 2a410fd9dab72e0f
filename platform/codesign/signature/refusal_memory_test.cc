// SPDX-License-Identifier: Apache-2.0
// Every local user can make the helper refuse them as often as they like, so
// no refusal may leave memory behind. OpenSSL 3.0's CMS_verify leaks when a
// SignedData announces a digest algorithm it does not know, and that set lies
// outside what the signature covers: such a signature must be refused before
// CMS_verify is called at all. This binary is linked with --wrap=CMS_verify,
// so the verifier's calls pass through the counter below on their way to
// OpenSSL. Memory left behind on the other refusal paths is LeakSanitizer's
// to find: the sanitizer build runs every refusal of code_verification_test
// under it.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"
#include "platform/codesign/signature/signature_check.h"
#include "platform/codesign/signature/signature_test_support.h"
#include "platform/codesign/signature/signed_file.h"

namespace {
int cmsVerifyCalls = 0;
}  // namespace

extern "C" int __real_CMS_verify(CMS_ContentInfo* cms, STACK_OF(X509) * certs, X509_STORE* store,
                                 BIO* detached, BIO* out, unsigned int flags);

extern "C" int __wrap_CMS_verify(CMS_ContentInfo* cms, STACK_OF(X509) * certs, X509_STORE* store,
                                 BIO* detached, BIO* out, unsigned int flags) {
  ++cmsVerifyCalls;
  return __real_CMS_verify(cms, certs, store, detached, out, flags);
}

namespace orvane::codesign {
namespace {

using test::kRequirement;
using test::pkiFile;
using test::signAs;

// The SHA-256 algorithm identifier's object identifier, as DER.
const std::string kSha256Oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);

// The signed file with the first SHA-256 identifier of its CMS part, the one
// in SignedData's digestAlgorithms, turned into an identifier nobody knows.
std::string withUnknownDigestAlgorithm(const std::string& file) {
  const auto parts = splitSignedFile(file).value();
  const std::size_t cmsStart =
      file.size() - parts.chain.size() - kSignatureTrailerSize - parts.cms.size();
  const std::size_t at = file.find(kSha256Oid, cmsStart);
  EXPECT_LT(at, cmsStart + parts.cms.size());
  std::string changed = file;
  changed[at + kSha256Oid.size() - 2] = 0x7f;
  changed[at + kSha256Oid.size() - 1] = 0x7e;
  return changed;
}

class RefusalMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto read = TrustAnchors::fromPem(pkiFile("anchor.pem"));
    ASSERT_TRUE(read.ok()) << read.error().reason;
    anchors_.emplace(std::move(read.value()));
  }

  // CMS_verify calls made by verifying `file` through each verifier (the
  // bytes in memory, and the same bytes read through a descriptor as the
  // helper reads its peers), and whether each accepted it.
  struct Outcome {
    int calls;
    bool acceptedInMemory;
    bool acceptedFromFile;
  };
  Outcome verifyBothWays(const std::string& file) {
    UniqueFd fd(memfd_create("verified", MFD_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(write(fd.get(), file.data(), file.size()), static_cast<ssize_t>(file.size()));
    const int before = cmsVerifyCalls;
    const bool inMemory = verifyCodeAgainst(file, *anchors_, kRequirement).ok();
    const bool fromFile = verifyCodeFileAgainst(fd.get(), *anchors_, kRequirement).ok();
    return Outcome{cmsVerifyCalls - before, inMemory, fromFile};
  }

  std::optional<TrustAnchors> anchors_;
  const std::string program_ = std::string("\177ELF") + std::string(3000, 'p');
};

TEST_F(RefusalMemoryTest, AnUnknownDigestAlgorithmIsRefusedBeforeCmsVerify) {
  const Outcome outcome = verifyBothWays(withUnknownDigestAlgorithm(signAs(program_, "")));
  EXPECT_FALSE(outcome.acceptedInMemory);
  EXPECT_FALSE(outcome.acceptedFromFile);
  EXPECT_EQ(outcome.calls, 0);
}

// The counter sees the verifier's calls: a good signature, and one whose
// chain leads to another anchor, reach CMS_verify once per verifier.
TEST_F(RefusalMemoryTest, SignaturesOfTheKnownDigestReachCmsVerify) {
  const Outcome accepted = verifyBothWays(signAs(program_, ""));
  EXPECT_TRUE(accepted.acceptedInMemory);
  EXPECT_TRUE(accepted.acceptedFromFile);
  EXPECT_EQ(accepted.calls, 2);

  const Outcome refused = verifyBothWays(signAs(program_, "other-"));
  EXPECT_FALSE(refused.acceptedInMemory);
  EXPECT_FALSE(refused.acceptedFromFile);
  EXPECT_EQ(refused.calls, 2);
}

}  // namespace
}  // namespace orvane::codesign
