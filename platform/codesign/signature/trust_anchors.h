// SPDX-License-Identifier: Apache-2.0
// The certificates a signature chain must end at for `anchor apple generic`
// to hold. The helper trusts only the anchors compiled into its build.
#pragma once

#include <memory>
#include <string_view>

#include "base/status.h"

namespace orvane::codesign {

class TrustAnchors {
 public:
  // One or more PEM certificates.
  static Result<TrustAnchors> fromPem(std::string_view pem);
  // The anchors of this build (ORVANE_ANCHOR_CERT, or the development anchor).
  static const TrustAnchors& builtIn();
  // The PEM text builtIn() reads.
  static std::string_view builtInPem();

  struct Certificates;
  const Certificates& certificates() const { return *certificates_; }

 private:
  explicit TrustAnchors(std::shared_ptr<const Certificates> certificates);
  std::shared_ptr<const Certificates> certificates_;
};

}  // namespace orvane::codesign
