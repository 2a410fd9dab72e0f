// SPDX-License-Identifier: Apache-2.0
// Owning handles for the OpenSSL objects this module uses, and reading of the
// library's error queue into a Failure. Internal to platform/codesign.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace orvane::codesign::detail {

template <auto FreeFunction>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    FreeFunction(p);
  }
};

using BioHandle = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Handle = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyHandle = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CmsHandle = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using StoreHandle = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;

struct X509StackDeleter {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }  // borrows its certs
};
using X509StackHandle = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// A read-only memory BIO over bytes that outlive it.
inline BioHandle memoryBio(std::string_view bytes) {
  return BioHandle(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// `what`, followed by the library's first queued error; empties the queue so
// that no stale error is blamed on a later call of this thread.
inline Failure opensslFailure(std::string_view what) {
  std::string reason(what);
  const char* data = nullptr;
  int flags = 0;
  if (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason += ": ";
    reason += text;
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0) {
      reason += " (";
      reason += data;
      reason += ")";
    }
  }
  ERR_clear_error();
  return Failure{std::move(reason)};
}

// Initialises OpenSSL without its configuration file (or OPENSSL_CONF): a
// configuration could load other providers into this process and change
// what a signature check answers, and the helper reads no configuration.
// Called before this module's first use of the library; later calls do
// nothing.
void initializeWithoutConfiguration();

// Every certificate of a PEM text, in order. Fails on an empty text or a
// block that does not parse.
Result<std::vector<X509Handle>> readPemCertificates(std::string_view pem);

// DER certificates one after another, with nothing left over; at most
// kMaxChainLength of them.
inline constexpr std::size_t kMaxChainLength = 8;
Result<std::vector<X509Handle>> readDerCertificates(std::string_view der);

// The subject OU when the subject has exactly one, as UTF-8.
std::optional<std::string> singleOrganizationalUnit(const X509* certificate);

// The subject on one line, RFC 2253 form.
std::string subjectLine(const X509* certificate);

// The borrowed certificates as an OpenSSL stack.
X509StackHandle borrowedStack(const std::vector<X509Handle>& certificates);

}  // namespace orvane::codesign::detail
