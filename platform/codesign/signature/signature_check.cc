// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/signature_check.h"

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/io.h"
#include "platform/codesign/signature/cms_digest_algorithms.h"
#include "platform/codesign/signature/content_digest.h"
#include "platform/codesign/signature/der_reader.h"
#include "platform/codesign/signature/file_bytes.h"
#include "platform/codesign/signature/openssl_handles.h"
#include "platform/codesign/signature/signed_file.h"
#include "platform/codesign/signature/trust_anchors_internal.h"

namespace orvane::codesign {

using detail::BioHandle;
using detail::CmsHandle;
using detail::opensslFailure;
using detail::StoreHandle;
using detail::X509Handle;

namespace {

// OpenSSL 3.0 has no code-signing purpose (3.2 adds X509_PURPOSE_CODE_SIGN),
// so this module registers one with the same rules: CA certificates must be
// proper CAs; the leaf must not be one, must allow digitalSignature and must
// list codeSigning in its extended key usage.
int checkCodeSigningPurpose(const X509_PURPOSE*, const X509* certificate, int nonLeaf) {
  X509* x = const_cast<X509*>(certificate);  // the getters below only read
  if (nonLeaf) return X509_check_ca(x) == 1;
  const std::uint32_t extensions = X509_get_extension_flags(x);
  if ((extensions & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(x) & KU_DIGITAL_SIGNATURE) == 0) {
    return 0;
  }
  if ((extensions & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(x) & XKU_CODE_SIGN) == 0) {
    return 0;
  }
  return X509_check_ca(x) == 0;
}

#ifdef X509_PURPOSE_CODE_SIGN
int codeSigningPurpose() { return X509_PURPOSE_CODE_SIGN; }
#else
int codeSigningPurpose() {
  constexpr int kPurposeId = X509_PURPOSE_MAX + 1;
  static std::once_flag once;
  static int registered = -1;
  std::call_once(once, [] {
    if (X509_PURPOSE_add(kPurposeId, X509_TRUST_OBJECT_SIGN, 0, checkCodeSigningPurpose,
                         "Code signing", "orvanecodesign", nullptr) == 1) {
      registered = kPurposeId;
    }
    ERR_clear_error();
  });
  return registered;
}
#endif

// The version fields of SignedData and of its SignerInfo are outside the
// signature, and OpenSSL reads any value; a signer identified by issuer and
// serial number makes both 1.
bool versionsAreOne(std::string_view der) {
  constexpr std::string_view kOne("\x01", 1);
  auto contentInfo = der::expect(der, der::kSequence);
  if (!contentInfo || !der::expect(*contentInfo, der::kObjectIdentifier)) return false;
  auto explicitContent = der::expect(*contentInfo, der::kExplicitZero);
  if (!explicitContent) return false;
  auto signedData = der::expect(*explicitContent, der::kSequence);
  if (!signedData) return false;
  auto version = der::expect(*signedData, der::kInteger);
  if (!version || *version != kOne) return false;
  while (!signedData->empty()) {
    auto element = der::next(*signedData);
    if (!element) return false;
    if (element->identifier != der::kSet || !signedData->empty()) continue;  // signerInfos last
    auto signerInfo = der::expect(element->contents, der::kSequence);
    if (!signerInfo) return false;
    auto signerVersion = der::expect(*signerInfo, der::kInteger);
    return signerVersion && *signerVersion == kOne;
  }
  return false;
}

// The DER encoding of `item`, as i2d gives it: for a name read from a file,
// the very bytes read (OpenSSL keeps them).
template <typename T>
std::optional<std::string> derOf(const T* item, int (*encode)(const T*, unsigned char**)) {
  unsigned char* bytes = nullptr;
  const int length = item ? encode(item, &bytes) : -1;
  if (length <= 0) return std::nullopt;
  std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

// The one SignerInfo names `leaf` by exactly the bytes of the leaf's issuer
// and serial number. OpenSSL matches a signer by the canonical form of the
// name (spaces collapsed, case folded), and the SignerInfo's copy lies
// outside the signature: without this a byte there could change and the
// file still verify, so a signed file would have more than one valid form.
bool signerIdIsExactly(CMS_ContentInfo* cms, const X509* leaf) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) return false;
  ASN1_OCTET_STRING* keyIdentifier = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(sk_CMS_SignerInfo_value(signers, 0), &keyIdentifier, &issuer,
                                    &serial) != 1 ||
      keyIdentifier != nullptr || issuer == nullptr || serial == nullptr) {
    return false;
  }
  const auto signerIssuer = derOf<X509_NAME>(issuer, i2d_X509_NAME);
  const auto leafIssuer = derOf<X509_NAME>(X509_get_issuer_name(leaf), i2d_X509_NAME);
  const auto signerSerial = derOf<ASN1_INTEGER>(serial, i2d_ASN1_INTEGER);
  const auto leafSerial = derOf<ASN1_INTEGER>(X509_get0_serialNumber(leaf), i2d_ASN1_INTEGER);
  return signerIssuer && leafIssuer && signerSerial && leafSerial && *signerIssuer == *leafIssuer &&
         *signerSerial == *leafSerial;
}

Result<CmsHandle> readSignature(std::string_view der) {
  if (!announcesOnlySha256(der)) {
    return Failure{"the CMS signature announces digests other than SHA-256"};
  }
  const auto* at = reinterpret_cast<const unsigned char*>(der.data());
  CmsHandle cms(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size())));
  if (!cms) return opensslFailure("unreadable CMS signature");
  if (at != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Failure{"trailing bytes after the CMS signature"};
  }
  // Parts of SignedData lie outside what the signature covers; requiring the
  // canonical encoding leaves no byte there that could change unnoticed.
  unsigned char* reencoded = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &reencoded);
  const bool canonical = length > 0 && static_cast<std::size_t>(length) == der.size() &&
                         std::memcmp(reencoded, der.data(), der.size()) == 0;
  OPENSSL_free(reencoded);
  if (!canonical) return Failure{"the CMS signature is not in canonical form"};
  if (!versionsAreOne(der)) return Failure{"unexpected CMS structure versions"};
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    return Failure{"the CMS signature is not SignedData"};
  }
  if (CMS_is_detached(cms.get()) != 1) return Failure{"the CMS signature is not detached"};
  // What was signed is plain data: the code directory's bytes.
  if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_pkcs7_data) {
    return Failure{"the CMS signature is not over plain data"};
  }
  // The chain travels in its own part; a second source of certificates would
  // only blur which leaf signed.
  STACK_OF(X509)* embedded = CMS_get1_certs(cms.get());
  const bool carriesCertificates = embedded != nullptr && sk_X509_num(embedded) > 0;
  sk_X509_pop_free(embedded, X509_free);
  STACK_OF(X509_CRL)* crls = CMS_get1_crls(cms.get());
  const bool carriesCrls = crls != nullptr && sk_X509_CRL_num(crls) > 0;
  sk_X509_CRL_pop_free(crls, X509_CRL_free);
  if (carriesCertificates || carriesCrls) return Failure{"the CMS signature carries certificates"};
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
    return Failure{"the CMS signature must have exactly one signer"};
  }
  // Only the algorithms this module signs with: SHA-256, ECDSA or RSA.
  X509_ALGOR* digest = nullptr;
  X509_ALGOR* signature = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest,
                           &signature);
  const ASN1_OBJECT* digestObject = nullptr;
  const ASN1_OBJECT* signatureObject = nullptr;
  if (digest != nullptr) X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
  if (signature != nullptr) X509_ALGOR_get0(&signatureObject, nullptr, nullptr, signature);
  const int signatureNid = signatureObject ? OBJ_obj2nid(signatureObject) : NID_undef;
  if (digestObject == nullptr || OBJ_obj2nid(digestObject) != NID_sha256 ||
      (signatureNid != NID_ecdsa_with_SHA256 && signatureNid != NID_rsaEncryption &&
       signatureNid != NID_sha256WithRSAEncryption)) {
    return Failure{"unsupported signature algorithm"};
  }
  return cms;
}

struct ReadSignature {
  SignatureParts parts;
  CodeDirectory directory;
  std::vector<X509Handle> chain;
};

Result<ReadSignature> readParts(std::string_view file) {
  Result<SignatureParts> split = splitSignedFile(file);
  if (!split) return std::move(split).error();
  ReadSignature read;
  read.parts = split.value();
  Result<CodeDirectory> directory = decodeCodeDirectory(read.parts.codeDirectory);
  if (!directory) return std::move(directory).error();
  read.directory = std::move(directory).value();
  Result<std::vector<X509Handle>> chain = detail::readDerCertificates(read.parts.chain);
  if (!chain) return std::move(chain).error();
  read.chain = std::move(chain).value();
  return read;
}

SignatureDescription describe(ReadSignature& read) {
  const X509* leaf = read.chain.front().get();
  return SignatureDescription{std::move(read.directory), detail::subjectLine(leaf),
                              detail::singleOrganizationalUnit(leaf)};
}

}  // namespace

SigningFacts VerifiedCode::facts() const {
  return SigningFacts{true, signature.codeDirectory.identifier, signature.leafOrganizationalUnit};
}

Result<SignatureDescription> describeSignature(std::string_view file) {
  Result<ReadSignature> read = readParts(file);
  if (!read) return std::move(read).error();
  return describe(read.value());
}

namespace {

using Digest = std::array<std::uint8_t, 32>;

// Everything after the parts are read, cheapest and most decisive first: the
// content's length, the CMS signature over the code directory, the chain, the
// team and the requirement. Only a file whose signature already holds has its
// content hashed, so a file that merely looks signed costs no more than its
// signature, whatever its size.
Result<VerifiedCode> verifyRead(ReadSignature& read, std::uint64_t contentLength,
                                const std::function<std::optional<Digest>()>& contentDigest,
                                const TrustAnchors& anchors, const Requirement* requirement) {
  if (read.directory.signedLength != contentLength) {
    return Failure{"the signature covers a different length than the file holds"};
  }

  Result<CmsHandle> cmsRead = readSignature(read.parts.cms);
  if (!cmsRead) return std::move(cmsRead).error();
  CmsHandle& cms = cmsRead.value();

  const int purpose = codeSigningPurpose();
  if (purpose < 0) return Failure{"no code-signing purpose available"};
  if (anchors.certificates().list.empty()) return Failure{"no trusted anchor"};
  StoreHandle store(X509_STORE_new());
  if (!store) return opensslFailure("cannot make a certificate store");
  for (const auto& anchor : anchors.certificates().list) {
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) {
      return opensslFailure("cannot add a trusted anchor");
    }
  }
  // CMS verifies for S/MIME signing unless the store says otherwise.
  if (X509_STORE_set_purpose(store.get(), purpose) != 1 ||
      X509_STORE_set_trust(store.get(), X509_TRUST_OBJECT_SIGN) != 1) {
    return opensslFailure("cannot set the code-signing purpose");
  }

  // CMS builds the signer's path from the certificates inside the CMS, so the
  // chain part goes in there (the certificate set is not signed content).
  for (const auto& certificate : read.chain) {
    if (CMS_add1_cert(cms.get(), certificate.get()) != 1) {
      return opensslFailure("cannot use the certificate chain");
    }
  }
  auto untrusted = detail::borrowedStack(read.chain);
  BioHandle content = detail::memoryBio(read.parts.codeDirectory);
  if (!untrusted || !content) return opensslFailure("out of memory");
  // No flag weakens the check: the signer's chain, the content digest and the
  // signed attributes are all verified. NOINTERN makes the signer come from
  // the chain part, whose leaf the requirement then reads.
  if (CMS_verify(cms.get(), untrusted.get(), store.get(), content.get(), nullptr,
                 CMS_BINARY | CMS_NOINTERN) != 1) {
    return opensslFailure("signature verification failed");
  }
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  const bool signerIsLeaf = signers != nullptr && sk_X509_num(signers) == 1 &&
                            X509_cmp(sk_X509_value(signers, 0), read.chain.front().get()) == 0;
  sk_X509_free(signers);
  if (!signerIsLeaf) return Failure{"the signer is not the chain's first certificate"};
  if (!signerIdIsExactly(cms.get(), read.chain.front().get())) {
    return Failure{"the signer is not named by the leaf's exact issuer and serial number"};
  }

  SignatureDescription description = describe(read);
  if (description.codeDirectory.teamIdentifier != description.leafOrganizationalUnit.value_or("")) {
    return Failure{"the team identifier does not match the signing certificate"};
  }
  ERR_clear_error();
  VerifiedCode code{std::move(description)};
  if (requirement != nullptr && !requirement->isSatisfiedBy(code.facts())) {
    return Failure{"the code does not satisfy its requirement"};
  }

  auto digest = contentDigest();
  if (!digest) return Failure{"cannot hash the content"};
  if (CRYPTO_memcmp(digest->data(), code.signature.codeDirectory.contentDigest.data(),
                    digest->size()) != 0) {
    return Failure{"the code has been modified after signing"};
  }
  return code;
}

// The signature parts of the open file `fd`, read from its end, and the
// length of the content before them.
Result<std::pair<ReadSignature, std::uint64_t>> readPartsOfFile(int fd, std::string& tail) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return Failure{"cannot examine the file"};
  if (!S_ISREG(status.st_mode)) return Failure{"not a regular file"};
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMaxCodeSize) {
    return Failure{"file too large"};
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Room for the largest signature and the content's last bytes besides, so
  // that a content ending in a second signature is still seen.
  const std::uint64_t tailSize =
      std::min<std::uint64_t>(size, 3 * kMaxSignaturePart + 2 * kSignatureTrailerSize);
  tail.assign(static_cast<std::size_t>(tailSize), '\0');
  Result<std::size_t, SystemError> tailRead =
      preadFull(fd, tail.data(), tail.size(), static_cast<off_t>(size - tailSize));
  if (!tailRead || tailRead.value() != tail.size()) {
    return Failure{"the file changed while being read"};
  }
  Result<ReadSignature> read = readParts(tail);
  if (!read) return std::move(read).error();
  const std::uint64_t signatureSize = tailSize - read.value().parts.content.size();
  return std::make_pair(std::move(read).value(), size - signatureSize);
}

}  // namespace

Result<VerifiedCode> verifyCode(std::string_view file, const TrustAnchors& anchors) {
  Result<ReadSignature> read = readParts(file);
  if (!read) return std::move(read).error();
  const std::string_view content = read.value().parts.content;
  return verifyRead(
      read.value(), content.size(), [content] { return detail::sha256(content); }, anchors,
      nullptr);
}

Result<VerifiedCode> verifyCodeAgainst(std::string_view file, const TrustAnchors& anchors,
                                       const Requirement& requirement) {
  Result<ReadSignature> read = readParts(file);
  if (!read) return std::move(read).error();
  const std::string_view content = read.value().parts.content;
  return verifyRead(
      read.value(), content.size(), [content] { return detail::sha256(content); }, anchors,
      &requirement);
}

Result<VerifiedCode> verifyCodeFileAgainst(int fd, const TrustAnchors& anchors,
                                           const Requirement& requirement) {
  std::string tail;
  Result<std::pair<ReadSignature, std::uint64_t>> read = readPartsOfFile(fd, tail);
  if (!read) return std::move(read).error();
  auto& [parts, contentLength] = read.value();
  const std::uint64_t length = contentLength;
  return verifyRead(
      parts, length, [fd, length] { return detail::sha256OfFile(fd, length); }, anchors,
      &requirement);
}

Result<Requirement> readRequirement(std::string_view text) {
  Result<Requirement> requirement = Requirement::parse(text);
  if (!requirement) return Failure{"unreadable requirement: " + requirement.error().reason};
  return requirement;
}

Result<VerifiedCode> verifyCodeAgainst(std::string_view file, const TrustAnchors& anchors,
                                       std::string_view requirementText) {
  Result<Requirement> requirement = readRequirement(requirementText);
  if (!requirement) return std::move(requirement).error();
  return verifyCodeAgainst(file, anchors, requirement.value());
}

Result<VerifiedCode> verifyCodeFileAgainst(int fd, const TrustAnchors& anchors,
                                           std::string_view requirementText) {
  Result<Requirement> requirement = readRequirement(requirementText);
  if (!requirement) return std::move(requirement).error();
  return verifyCodeFileAgainst(fd, anchors, requirement.value());
}

}  // namespace orvane::codesign
