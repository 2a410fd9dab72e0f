// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/content_digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/io.h"
#include "platform/codesign/signature/content_digest_test_support.h"
#include "platform/codesign/signature/openssl_handles.h"

namespace orvane::codesign::detail {
namespace {

std::atomic<std::uint64_t> hashedBytes{0};

// Read through a small buffer: many admissions may hash at once.
constexpr std::size_t kHashBufferSize = std::size_t{64} * 1024;

}  // namespace

std::uint64_t contentBytesHashed() { return hashedBytes.load(std::memory_order_relaxed); }

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view bytes) {
  initializeWithoutConfiguration();
  hashedBytes.fetch_add(bytes.size(), std::memory_order_relaxed);
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  return digest;
}

std::optional<std::array<std::uint8_t, 32>> sha256OfFile(int fd, std::uint64_t length) {
  initializeWithoutConfiguration();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::vector<char> buffer(kHashBufferSize);
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    // A file that ends early has changed since its length was taken.
    Result<std::size_t, SystemError> read =
        preadFull(fd, buffer.data(), want, static_cast<off_t>(done));
    if (!read || read.value() != want) return std::nullopt;
    hashedBytes.fetch_add(want, std::memory_order_relaxed);
    if (EVP_DigestUpdate(context.get(), buffer.data(), want) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    done += want;
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  return digest;
}

}  // namespace orvane::codesign::detail
