#include "platform/codesign/content_digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace orvane::codesign::detail {

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  return digest;
}

}  // namespace orvane::codesign::detail
