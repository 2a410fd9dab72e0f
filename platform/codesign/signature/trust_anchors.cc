// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/trust_anchors.h"

#include "platform/codesign/signature/built_in_anchor.h"
#include "platform/codesign/signature/trust_anchors_internal.h"

namespace orvane::codesign {

TrustAnchors::TrustAnchors(std::shared_ptr<const Certificates> certificates)
    : certificates_(std::move(certificates)) {}

Result<TrustAnchors> TrustAnchors::fromPem(std::string_view pem) {
  auto read = detail::readPemCertificates(pem);
  if (!read) return read.error();
  auto certificates = std::make_shared<Certificates>();
  certificates->list = std::move(read).value();
  return TrustAnchors(std::move(certificates));
}

std::string_view TrustAnchors::builtInPem() { return kBuiltInAnchorPem; }

const TrustAnchors& TrustAnchors::builtIn() {
  static const TrustAnchors anchors = [] {
    Result<TrustAnchors> read = fromPem(kBuiltInAnchorPem);
    if (read) return std::move(read).value();
    // The build checked the certificate it embedded, so this is a broken
    // build; trusting nothing is the only safe answer left.
    return TrustAnchors(std::make_shared<Certificates>());
  }();
  return anchors;
}

}  // namespace orvane::codesign
