#include "command/utf8_decoding.h"

#include <cstddef>

namespace orvane {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the well-formed sequence a lead byte opens and the range its
// second byte must fall in (the table of well-formed UTF-8 byte sequences);
// length 0 for a byte that can open none.
struct LeadByte {
  std::size_t length;
  unsigned char secondLow;
  unsigned char secondHigh;
};

LeadByte classify(unsigned char lead) {
  if (lead <= 0x7F) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::string decodeUTF8Repairing(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const LeadByte kind = classify(lead);
    if (kind.length == 1) {
      text.push_back(bytes[i]);
      ++i;
      continue;
    }
    // Consume the longest prefix that could still begin a well-formed
    // sequence; a complete one is copied, an incomplete one is one U+FFFD.
    std::size_t taken = 1;
    if (kind.length > 1 && i + 1 < bytes.size()) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      if (second >= kind.secondLow && second <= kind.secondHigh) {
        taken = 2;
        while (taken < kind.length && i + taken < bytes.size() &&
               isContinuation(static_cast<unsigned char>(bytes[i + taken]))) {
          ++taken;
        }
      }
    }
    if (kind.length > 1 && taken == kind.length) {
      text.append(bytes.substr(i, taken));
    } else {
      text.append(kReplacementCharacter);
    }
    i += taken;
  }
  return text;
}

}  // namespace orvane
