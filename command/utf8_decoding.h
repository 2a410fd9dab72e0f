// Turns bytes a tool printed into valid UTF-8 text: every ill-formed sequence
// becomes U+FFFD (one per maximal subpart, as the Unicode standard
// recommends) and every well-formed byte passes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

std::string decodeUTF8Repairing(std::string_view bytes);

}  // namespace orvane
