// SPDX-License-Identifier: Apache-2.0
#include "core/random_bytes.h"

#include <sys/random.h>

#include "base/io.h"

namespace orvane {

bool fillRandomBytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n =
        retryInterrupted([&] { return getrandom(out.data() + filled, out.size() - filled, 0); });
    if (n < 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvane
