// SPDX-License-Identifier: Apache-2.0
// The signed-file, code-directory and CMS verification path, which reads the
// executable of every process that connects to the helper. Structure-aware:
// most inputs are turned into a rightly signed file (so the fuzzer gets past
// the signature and the digest) with one part replaced or one byte changed.
// The verifier that reads a descriptor piece by piece must always agree with
// the one that holds the file in memory.
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/codesign/signature/code_directory.h"
#include "platform/codesign/signature/file_bytes.h"
#include "platform/codesign/signature/openssl_handles.h"
#include "platform/codesign/signature/signature_check.h"
#include "platform/codesign/signature/signature_writer.h"
#include "platform/codesign/signature/signed_file.h"

namespace codesign = orvane::codesign;

namespace {

std::string pkiFile(const std::string& name) {
  auto read = codesign::readWholeFile(std::string(ORVANE_DEV_PKI_DIR) + "/" + name);
  FUZZ_CHECK(read.ok());
  return read.value();
}

struct Signer {
  codesign::SigningRequest request;
  codesign::TrustAnchors anchors;
  codesign::detail::KeyHandle key;
  codesign::detail::X509Handle leaf;
};

const Signer& signer() {
  static const Signer* made = [] {
    codesign::SigningRequest request;
    request.identifier = "com.orvane.Orvane";
    request.hardenedRuntime = true;
    request.entitlements = {{"com.apple.application-identifier", "ORV4N3TEAM.com.orvane.Orvane"}};
    request.keyPem = pkiFile("leaf.key");
    request.chainPem = pkiFile("chain.pem");
    auto anchors = codesign::TrustAnchors::fromPem(pkiFile("anchor.pem"));
    FUZZ_CHECK(anchors.ok());
    auto keyBio = codesign::detail::memoryBio(request.keyPem);
    codesign::detail::KeyHandle key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    const std::string leafPem = pkiFile("leaf.pem");
    auto leafBio = codesign::detail::memoryBio(leafPem);
    codesign::detail::X509Handle leaf(PEM_read_bio_X509(leafBio.get(), nullptr, nullptr, nullptr));
    FUZZ_CHECK(key && leaf);
    return new Signer{std::move(request), std::move(anchors).value(), std::move(key),
                      std::move(leaf)};
  }();
  return *made;
}

// A detached CMS signature by the build's leaf over `bytes`, as signing makes.
std::string cmsOver(std::string_view bytes) {
  auto bio = codesign::detail::memoryBio(bytes);
  codesign::detail::CmsHandle cms(CMS_sign(signer().leaf.get(), signer().key.get(), nullptr,
                                           bio.get(), CMS_DETACHED | CMS_BINARY | CMS_NOCERTS));
  FUZZ_CHECK(cms);
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  FUZZ_CHECK(length > 0);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

const std::string& leafSubject() {
  static const std::string subject = codesign::detail::subjectLine(signer().leaf.get());
  return subject;
}

constexpr std::string_view kRequirement = "anchor apple generic";

orvane::Result<codesign::VerifiedCode> verifyThroughDescriptor(const std::string& file) {
  const int fd = memfd_create("fuzzed", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
  auto verified = codesign::verifyCodeFileAgainst(fd, signer().anchors, kRequirement);
  close(fd);
  return verified;
}

// Verifies both ways; the verified code when the file is accepted.
std::optional<codesign::VerifiedCode> verifiedAlike(const std::string& file) {
  auto inMemory = codesign::verifyCodeAgainst(file, signer().anchors, kRequirement);
  auto fromFile = verifyThroughDescriptor(file);
  FUZZ_CHECK(inMemory.ok() == fromFile.ok());
  (void)codesign::describeSignature(file);
  if (!inMemory) return std::nullopt;
  const codesign::VerifiedCode& a = inMemory.value();
  const codesign::VerifiedCode& b = fromFile.value();
  FUZZ_CHECK(a.signature.codeDirectory == b.signature.codeDirectory);
  FUZZ_CHECK(a.signature.leafSubject == b.signature.leafSubject);
  FUZZ_CHECK(a.facts().anchorTrusted);
  auto content = codesign::unsignedContent(file);
  FUZZ_CHECK(content.ok());
  FUZZ_CHECK(a.signature.codeDirectory.signedLength == content.value().size());
  return a;
}

}  // namespace

// Input: one byte choosing what to do, two bytes of position, then the
// payload (content, or the bytes of a replaced part).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned mode = data[0] % 6;
  const std::size_t position = data[1] | (std::size_t{data[2]} << 8);
  const std::string payload(reinterpret_cast<const char*>(data) + 3, size - 3);

  if (mode == 0) {  // the bytes as they come
    verifiedAlike(payload);
    return 0;
  }
  const std::string content = mode == 1 ? payload : std::string("\177ELF program");
  if (codesign::hasSignatureTrailer(content)) return 0;
  auto signedFile = codesign::signCode(content, signer().request);
  if (!signedFile) return 0;
  const std::string& good = signedFile.value();
  auto split = codesign::splitSignedFile(good);
  FUZZ_CHECK(split.ok());
  codesign::SignatureParts parts = split.value();

  switch (mode) {
    case 1: {  // a right signature over any content is accepted
      FUZZ_CHECK(verifiedAlike(good));
      return 0;
    }
    case 2: {  // a code directory of the fuzzer's, rightly signed
      const std::string cms = cmsOver(payload);
      parts.codeDirectory = payload;
      parts.cms = cms;
      auto joined = codesign::joinSignedFile(parts);
      if (!joined) return 0;
      if (auto verified = verifiedAlike(joined.value())) {
        FUZZ_CHECK(verified->signature.leafSubject == leafSubject());
        auto decoded = codesign::decodeCodeDirectory(payload);
        FUZZ_CHECK(decoded.ok());
        auto encoded = codesign::encodeCodeDirectory(decoded.value());
        FUZZ_CHECK(encoded.ok());
        FUZZ_CHECK(encoded.value() == payload);
      }
      return 0;
    }
    case 3:  // another CMS signature
    case 4:  // another certificate chain
    {
      (mode == 3 ? parts.cms : parts.chain) = payload;
      auto joined = codesign::joinSignedFile(parts);
      if (!joined) return 0;
      const std::string& file = joined.value();
      // Only the build's leaf can have signed what passes.
      if (auto verified = verifiedAlike(file)) {
        FUZZ_CHECK(verified->signature.leafSubject == leafSubject());
      }
      return 0;
    }
    default: {  // one byte changed, anywhere: never accepted
      if (payload.empty()) return 0;
      std::string changed = good;
      changed[position % changed.size()] ^= static_cast<char>(payload[0] | 1);
      FUZZ_CHECK(!verifiedAlike(changed));
      return 0;
    }
  }
}
