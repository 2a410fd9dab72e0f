// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/der_reader.h"

#include <cstddef>

namespace orvane::codesign::der {

std::optional<Element> next(std::string_view& der) {
  if (der.size() < 2) return std::nullopt;
  const auto identifier = static_cast<unsigned char>(der[0]);
  // Tag numbers from 31 up take more octets; nothing read here uses them.
  if ((identifier & 0x1f) == 0x1f) return std::nullopt;
  std::size_t length = static_cast<unsigned char>(der[1]);
  std::size_t header = 2;
  if (length & 0x80) {
    // 0x80 alone is the indefinite length, which DER never uses. Four octets
    // cover any signature this module reads.
    const std::size_t octets = length & 0x7f;
    if (octets == 0 || octets > 4 || der.size() < 2 + octets) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) {
      length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
    }
    header += octets;
  }
  if (length > der.size() - header) return std::nullopt;
  Element element{identifier, der.substr(header, length)};
  der.remove_prefix(header + length);
  return element;
}

std::optional<std::string_view> expect(std::string_view& der, unsigned char identifier) {
  auto element = next(der);
  if (!element || element->identifier != identifier) return std::nullopt;
  return element->contents;
}

}  // namespace orvane::codesign::der
