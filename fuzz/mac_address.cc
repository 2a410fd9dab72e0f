// SPDX-License-Identifier: Apache-2.0
// The address rules: the canonical form is a fixed point, validity does not
// depend on the spelling, and bytes and text convert both ways.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/mac_address.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto canonical = orvane::normalizeMAC(text);
  const bool valid = orvane::isValidUnicastMAC(text);
  const bool local = orvane::isLocallyAdministeredMAC(text);
  FUZZ_CHECK(!local || valid);
  FUZZ_CHECK(!valid || canonical);
  const auto bytes = orvane::macBytes(text);
  FUZZ_CHECK(bytes.has_value() == canonical.has_value());
  if (canonical) {
    FUZZ_CHECK(canonical->size() == 17);
    FUZZ_CHECK(orvane::normalizeMAC(*canonical) == canonical);
    FUZZ_CHECK(orvane::isValidUnicastMAC(*canonical) == valid);
    FUZZ_CHECK(orvane::isLocallyAdministeredMAC(*canonical) == local);
    FUZZ_CHECK(orvane::formatMAC(*bytes) == *canonical);
    for (char c : *canonical)
      FUZZ_CHECK(c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  if (size >= 6) {
    orvane::MACBytes drawn{};
    for (std::size_t i = 0; i < 6; ++i) drawn[i] = data[i];
    const std::string address = orvane::locallyAdministeredMAC(drawn);
    FUZZ_CHECK(orvane::normalizeMAC(address) == address);
    FUZZ_CHECK(orvane::isLocallyAdministeredMAC(address) || address == "02:00:00:00:00:00");
  }
  return 0;
}
