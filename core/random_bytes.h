// SPDX-License-Identifier: Apache-2.0
// Bytes from the kernel's random source (getrandom), for addresses and
// nonces. Blocks until the pool is ready; never falls back to anything
// predictable.
#pragma once

#include <cstdint>
#include <span>

namespace orvane {

// Fills `out` completely; false only when the kernel refuses the call.
[[nodiscard]] bool fillRandomBytes(std::span<std::uint8_t> out);

}  // namespace orvane
