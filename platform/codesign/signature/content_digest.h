// SPDX-License-Identifier: Apache-2.0
// SHA-256 of the bytes a code directory covers. Internal to platform/codesign.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::codesign::detail {

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view bytes);

// SHA-256 of the first `length` bytes of the open file `fd`, read piece by
// piece. Nothing when the file ends early (it shrank) or cannot be read.
std::optional<std::array<std::uint8_t, 32>> sha256OfFile(int fd, std::uint64_t length);

}  // namespace orvane::codesign::detail
