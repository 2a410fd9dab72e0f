// SHA-256 of the bytes a code directory covers. Internal to platform/codesign.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::codesign::detail {

std::optional<std::array<std::uint8_t, 32>> sha256(std::string_view bytes);

}  // namespace orvane::codesign::detail
