// SPDX-License-Identifier: Apache-2.0
// A reader of DER, one element at a time, for the few checks of a CMS
// signature's structure that OpenSSL's own reader leaves open. It reads what
// DER uses for those structures only: tags in the low-number form (one
// octet) and definite lengths; anything else is unreadable.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::codesign::der {

// The identifier octets of the elements the checks expect: class,
// constructed bit and tag number in one octet.
inline constexpr unsigned char kInteger = 0x02;
inline constexpr unsigned char kNull = 0x05;
inline constexpr unsigned char kObjectIdentifier = 0x06;
inline constexpr unsigned char kSequence = 0x30;
inline constexpr unsigned char kSet = 0x31;
// [0] EXPLICIT, as a ContentInfo wraps its content.
inline constexpr unsigned char kExplicitZero = 0xa0;

struct Element {
  unsigned char identifier = 0;
  std::string_view contents;
};

// The element at the start of `der`, whose contents lie wholly inside it;
// advances `der` past it. Nothing (and `der` unchanged) when it cannot be
// read.
std::optional<Element> next(std::string_view& der);

// The contents of the next element when its identifier is `identifier`;
// advances past any readable element, whatever its identifier.
std::optional<std::string_view> expect(std::string_view& der, unsigned char identifier);

}  // namespace orvane::codesign::der
