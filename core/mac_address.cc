// SPDX-License-Identifier: Apache-2.0
#include "core/mac_address.h"

#include <cstdint>
#include <cstdlib>

#include "core/random_bytes.h"

namespace orvane {
namespace {

constexpr std::size_t kCanonicalLength = 17;  // six groups of two, five colons

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The first octet of a canonical text.
int firstOctet(const std::string& canonical) {
  return hexValue(canonical[0]) * 16 + hexValue(canonical[1]);
}

}  // namespace

// Only ASCII letters can lower-case to a hexadecimal digit, so lower-casing
// the ASCII letters and requiring exactly "hh:hh:hh:hh:hh:hh" is the same as
// splitting the fully lower-cased text at every colon and checking six
// two-digit groups: anything else (a group of another length, another
// separator, a non-ASCII character, white space) is unreadable.
std::optional<std::string> normalizeMAC(std::string_view text) {
  if (text.size() != kCanonicalLength) return std::nullopt;
  std::string canonical(text);
  for (std::size_t i = 0; i < canonical.size(); ++i) {
    char& c = canonical[i];
    c = asciiLower(c);
    const bool separatorPosition = i % 3 == 2;
    if (separatorPosition ? c != ':' : !isLowerHexDigit(c)) return std::nullopt;
  }
  return canonical;
}

bool isValidUnicastMAC(std::string_view text) {
  const auto n = normalizeMAC(text);
  if (!n) return false;
  if (*n == "02:00:00:00:00:00") return false;
  if (firstOctet(*n) & 0x01) return false;
  if (*n == "00:00:00:00:00:00") return false;
  if (*n == "ff:ff:ff:ff:ff:ff") return false;
  return true;
}

bool isLocallyAdministeredMAC(std::string_view text) {
  if (!isValidUnicastMAC(text)) return false;
  return (firstOctet(*normalizeMAC(text)) & 0x02) != 0;
}

std::string randomLocallyAdministeredMAC() {
  MACBytes bytes{};
  // A predictable address must never be passed off as random, so there is
  // no fallback when the kernel refuses.
  if (!fillRandomBytes(bytes)) std::abort();
  return locallyAdministeredMAC(bytes);
}

std::optional<MACBytes> macBytes(std::string_view text) {
  const auto canonical = normalizeMAC(text);
  if (!canonical) return std::nullopt;
  MACBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(hexValue((*canonical)[3 * i]) * 16 +
                                         hexValue((*canonical)[3 * i + 1]));
  }
  return bytes;
}

std::string formatMAC(const MACBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kCanonicalLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text.push_back(':');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::string locallyAdministeredMAC(MACBytes drawn) {
  drawn[0] = static_cast<std::uint8_t>((drawn[0] & 0xFC) | 0x02);
  return formatMAC(drawn);
}

}  // namespace orvane
