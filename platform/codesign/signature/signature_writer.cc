// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/signature_writer.h"

#include <openssl/pem.h>

#include "platform/codesign/signature/code_directory.h"
#include "platform/codesign/signature/content_digest.h"
#include "platform/codesign/signature/openssl_handles.h"
#include "platform/codesign/signature/signed_file.h"

namespace orvane::codesign {

using detail::BioHandle;
using detail::CmsHandle;
using detail::KeyHandle;
using detail::opensslFailure;
using detail::X509Handle;

namespace {

Result<std::string> derOf(CMS_ContentInfo* cms) {
  unsigned char* der = nullptr;
  int length = i2d_CMS_ContentInfo(cms, &der);
  if (length <= 0) return opensslFailure("cannot encode the signature");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

Result<std::string> derOf(const std::vector<X509Handle>& chain) {
  std::string bytes;
  for (const auto& certificate : chain) {
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate.get(), &der);
    if (length <= 0) return opensslFailure("cannot encode the certificate chain");
    bytes.append(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
  }
  return bytes;
}

}  // namespace

Result<std::string_view> unsignedContent(std::string_view file) {
  auto parts = splitSignedFile(file);
  if (!parts) return parts.error();
  return parts.value().content;
}

Result<std::string> signCode(std::string_view content, const SigningRequest& request) {
  detail::initializeWithoutConfiguration();
  if (hasSignatureTrailer(content)) return Failure{"the file is already signed"};

  BioHandle keyBio = detail::memoryBio(request.keyPem);
  KeyHandle key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                       : nullptr);
  if (!key) return opensslFailure("cannot read the signing key");

  auto chainRead = detail::readPemCertificates(request.chainPem);
  if (!chainRead) return chainRead.error();
  auto chain = std::move(chainRead).value();
  if (chain.size() > detail::kMaxChainLength) return Failure{"certificate chain too long"};
  X509* leaf = chain.front().get();
  if (X509_check_private_key(leaf, key.get()) != 1) {
    return opensslFailure("the signing key does not belong to the chain's first certificate");
  }

  auto digest = detail::sha256(content);
  if (!digest) return Failure{"cannot hash the content"};
  CodeDirectory directory;
  directory.identifier = request.identifier;
  directory.teamIdentifier = detail::singleOrganizationalUnit(leaf).value_or("");
  directory.flags = request.hardenedRuntime ? kHardenedRuntimeFlag : 0;
  directory.entitlements = request.entitlements;
  directory.signedLength = content.size();
  directory.contentDigest = *digest;
  auto encoded = encodeCodeDirectory(directory);
  if (!encoded) return encoded.error();
  const std::string& directoryBytes = encoded.value();

  BioHandle directoryBio = detail::memoryBio(directoryBytes);
  // Detached and binary: the code directory travels beside the signature, byte
  // for byte. The chain travels in its own part, so the CMS carries no certs.
  CmsHandle cms(directoryBio ? CMS_sign(leaf, key.get(), nullptr, directoryBio.get(),
                                        CMS_DETACHED | CMS_BINARY | CMS_NOCERTS)
                             : nullptr);
  if (!cms) return opensslFailure("cannot sign the code directory");

  auto cmsBytes = derOf(cms.get());
  if (!cmsBytes) return cmsBytes.error();
  auto chainBytes = derOf(chain);
  if (!chainBytes) return chainBytes.error();

  return joinSignedFile(
      SignatureParts{content, directoryBytes, cmsBytes.value(), chainBytes.value()});
}

}  // namespace orvane::codesign
