// SPDX-License-Identifier: Apache-2.0
// The check of an address as it is typed: whether Apply may be pressed and,
// when not, why, in words for the person typing. The rules are the helper's
// own (core/mac_address.h); this only says which one failed.
#pragma once

#include <string>
#include <string_view>

namespace orvane::app {

struct TypedAddress {
  bool valid = false;
  std::string canonical;  // lower case, when valid
  std::string reason;     // why not, when not valid (translated)
};

TypedAddress checkTypedAddress(std::string_view text);

}  // namespace orvane::app
