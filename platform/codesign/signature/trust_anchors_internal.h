// SPDX-License-Identifier: Apache-2.0
// What TrustAnchors holds, for the verifier of this module only.
#pragma once

#include <vector>

#include "platform/codesign/signature/openssl_handles.h"
#include "platform/codesign/signature/trust_anchors.h"

namespace orvane::codesign {

struct TrustAnchors::Certificates {
  std::vector<detail::X509Handle> list;
};

}  // namespace orvane::codesign
