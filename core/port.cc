// SPDX-License-Identifier: Apache-2.0
#include "core/port.h"

#include "text/unicode_text.h"

namespace orvane::MACCore {

bool operator==(const Port& a, const Port& b) {
  return text::canonicallyEqual(a.name, b.name) && text::canonicallyEqual(a.device, b.device) &&
         text::canonicallyEqual(a.hardware, b.hardware) && a.wifi == b.wifi;
}

}  // namespace orvane::MACCore
