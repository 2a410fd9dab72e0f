// SPDX-License-Identifier: Apache-2.0
// Well-formed UTF-8: the strict check the wire applies to every text it
// reads, and the repair the command runner applies to what a tool printed.
#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes);

// Every ill-formed sequence becomes U+FFFD (one per maximal subpart, as the
// Unicode standard recommends); every well-formed byte passes unchanged.
std::string decodeUTF8Repairing(std::string_view bytes);

}  // namespace orvane::text
