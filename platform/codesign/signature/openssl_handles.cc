// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/openssl_handles.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cstring>

namespace orvane::codesign::detail {

void initializeWithoutConfiguration() {
  // Once done, OpenSSL's own later initialisation finds its configuration
  // step already taken.
  static const bool initialized = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)initialized;
}

Result<std::vector<X509Handle>> readPemCertificates(std::string_view pem) {
  initializeWithoutConfiguration();
  BioHandle bio = memoryBio(pem);
  if (!bio) return opensslFailure("cannot read certificates");
  std::vector<X509Handle> certificates;
  while (true) {
    X509Handle certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    certificates.push_back(std::move(certificate));
  }
  // The loop ends at the end of the text (PEM "no start line") or at a bad block.
  unsigned long last = ERR_peek_last_error();
  bool cleanEnd = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  if (last != 0 && !cleanEnd) return opensslFailure("unreadable certificate");
  ERR_clear_error();
  if (certificates.empty()) return Failure{"no certificate found"};
  return certificates;
}

Result<std::vector<X509Handle>> readDerCertificates(std::string_view der) {
  initializeWithoutConfiguration();
  std::vector<X509Handle> certificates;
  const auto* at = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = at + der.size();
  while (at < end) {
    if (certificates.size() == kMaxChainLength) return Failure{"certificate chain too long"};
    const auto* start = at;
    X509Handle certificate(d2i_X509(nullptr, &at, static_cast<long>(end - at)));
    if (!certificate) return opensslFailure("unreadable certificate in the chain");
    // DER only: OpenSSL also reads encodings that DER forbids (a length in
    // more bytes than it needs, say) outside the signed part, which would
    // give one chain several valid forms.
    unsigned char* reencoded = nullptr;
    const int length = i2d_X509(certificate.get(), &reencoded);
    const bool canonical = length == at - start && std::memcmp(reencoded, start, length) == 0;
    OPENSSL_free(reencoded);
    if (!canonical) return Failure{"a certificate in the chain is not in DER"};
    certificates.push_back(std::move(certificate));
  }
  if (certificates.empty()) return Failure{"empty certificate chain"};
  return certificates;
}

std::optional<std::string> singleOrganizationalUnit(const X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
  if (index < 0) return std::nullopt;
  if (X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index) >= 0) {
    return std::nullopt;  // which of several OUs is meant is not ours to guess
  }
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string value(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

std::string subjectLine(const X509* certificate) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0,
                     XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

X509StackHandle borrowedStack(const std::vector<X509Handle>& certificates) {
  X509StackHandle stack(sk_X509_new_null());
  if (!stack) return stack;
  for (const auto& certificate : certificates) {
    if (!sk_X509_push(stack.get(), certificate.get())) return X509StackHandle();
  }
  return stack;
}

}  // namespace orvane::codesign::detail
