// SPDX-License-Identifier: Apache-2.0
#include "app/address_entry.h"

#include <optional>

#include "app/i18n.h"
#include "core/mac_address.h"

namespace orvane::app {

TypedAddress checkTypedAddress(std::string_view text) {
  TypedAddress result;
  if (text.empty()) {
    result.reason = _("Type an address such as 02:11:22:33:44:55");
    return result;
  }
  const std::optional<MACBytes> bytes = macBytes(text);
  if (!bytes) {
    result.reason = _("Six pairs of hexadecimal digits joined by “:”");
    return result;
  }
  const std::string canonical = formatMAC(*bytes);
  if (isValidUnicastMAC(canonical)) {
    result.valid = true;
    result.canonical = canonical;
    return result;
  }
  if (((*bytes)[0] & 0x01) != 0) {
    result.reason = _("A group address: the first byte must be even");
  } else {
    result.reason = _("Not usable by a port (all zeros, or 02:00:00:00:00:00)");
  }
  return result;
}

}  // namespace orvane::app
