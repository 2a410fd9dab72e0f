// Every local user can make the helper refuse them as often as they like, so
// no refusal may leave memory behind. Each kind of refusal runs many times and
// the allocator's bytes in use must stay flat; the sanitizer build runs the
// same loops under LeakSanitizer.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/codesign/code_signing.h"
#include "platform/codesign/code_verification.h"
#include "platform/codesign/codesign_test_support.h"
#include "platform/codesign/file_bytes.h"
#include "platform/codesign/signed_file.h"

namespace orvane::codesign {
namespace {

using test::kRequirement;
using test::pkiFile;
using test::signAs;

// The SHA-256 algorithm identifier's object identifier, as DER.
const std::string kSha256Oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);

// The signed file with the first SHA-256 identifier of its CMS part, the one
// in SignedData's digestAlgorithms, turned into an identifier nobody knows.
// That set lies outside what the signature covers.
std::string withUnknownDigestAlgorithm(const std::string& file) {
  const auto parts = std::get<SignatureParts>(splitSignedFile(file));
  const std::size_t cmsStart =
      file.size() - parts.chain.size() - kSignatureTrailerSize - parts.cms.size();
  const std::size_t at = file.find(kSha256Oid, cmsStart);
  EXPECT_LT(at, cmsStart + parts.cms.size());
  std::string changed = file;
  changed[at + kSha256Oid.size() - 2] = 0x7f;
  changed[at + kSha256Oid.size() - 1] = 0x7e;
  return changed;
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_LEAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_LEAK_SANITIZER 1
#endif
#endif

#ifdef ORVANE_LEAK_SANITIZER
// LeakSanitizer reports what the refusals leave behind when the test ends;
// the allocator's counts below mean nothing under it.
constexpr int kWarmUp = 0;
constexpr int kRefusals = 20;
constexpr int kWindows = 1;
#else
constexpr int kWarmUp = 200;
constexpr int kRefusals = 200;
constexpr int kWindows = 5;
#endif
// Far below one small object per refusal.
constexpr std::size_t kNoise = 16 * 1024;

std::size_t bytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

class RefusalMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto read = TrustAnchors::fromPem(pkiFile("anchor.pem"));
    ASSERT_TRUE(std::holds_alternative<TrustAnchors>(read));
    anchors_.emplace(std::move(std::get<TrustAnchors>(read)));
  }
  // One refusal through each verifier: the bytes in memory, and the same
  // bytes read through a descriptor as the helper reads its peers.
  void refuseOnce(const std::string& file, const std::string& requirement, int fd) {
    ASSERT_TRUE(std::holds_alternative<Failure>(verifyCodeAgainst(file, *anchors_, requirement)));
    ASSERT_TRUE(std::holds_alternative<Failure>(verifyCodeFileAgainst(fd, *anchors_, requirement)));
  }
  std::optional<TrustAnchors> anchors_;
  const std::string program_ = std::string("\177ELF") + std::string(3000, 'p');
};

TEST_F(RefusalMemoryTest, RefusalsLeaveNoMemoryBehind) {
  const std::string good = signAs(program_, "");
  const std::size_t signatureSize = good.size() - program_.size();
  std::string signatureByteChanged = good;
  signatureByteChanged[program_.size() + signatureSize / 2] ^= 0x01;
  std::string contentChanged = good;
  contentChanged[10] ^= 0x01;
  struct Case {
    const char* name;
    std::string file;
    std::string requirement;
  };
  const Case cases[] = {
      {"unknown digest algorithm in SignedData", withUnknownDigestAlgorithm(good), kRequirement},
      {"signature byte changed", signatureByteChanged, kRequirement},
      {"content changed", contentChanged, kRequirement},
      {"signed under another anchor", signAs(program_, "other-"), kRequirement},
      {"leaf of another team", signAs(program_, "wrong-team-"), kRequirement},
      {"leaf for mail, not code", signAs(program_, "email-"), kRequirement},
      {"requirement not met", good, "identifier com.orvane.Other"},
      {"unreadable requirement", good, "anchor apple generic and"},
      {"unsigned", program_, kRequirement},
  };
  std::vector<int> files;
  for (const auto& c : cases) {
    const int fd = memfd_create("refused", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.file.data(), c.file.size()), static_cast<ssize_t>(c.file.size()));
    files.push_back(fd);
  }
  // OpenSSL's caches and the allocator's lists fill during the first few
  // hundred calls of every path and then stay, though one may still grow
  // once later; so every case is warmed up before any is measured, and a
  // leak is what grows in every window.
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    for (int i = 0; i < kWarmUp; ++i) refuseOnce(cases[k].file, cases[k].requirement, files[k]);
  }
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const int fd = files[k];
    std::size_t leastGrowth = SIZE_MAX;
    for (int window = 0; window < kWindows; ++window) {
      const std::size_t before = bytesInUse();
      for (int i = 0; i < kRefusals; ++i) refuseOnce(c.file, c.requirement, fd);
      const std::size_t after = bytesInUse();
      leastGrowth = std::min(leastGrowth, after > before ? after - before : 0);
    }
    close(fd);
    EXPECT_LT(leastGrowth, kNoise)
        << c.name << ": " << leastGrowth / kRefusals << " bytes per refusal";
  }
}

}  // namespace
}  // namespace orvane::codesign
