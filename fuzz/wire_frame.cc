// SPDX-License-Identifier: Apache-2.0
// The wire's frame reader, which every byte a local user sends goes through.
// Reading is strict, so a body it accepts is the one way of writing its
// message: encoding what was read gives back the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "platform/ipc/wire.h"
#include "text/utf8.h"

namespace wire = orvane::ipc::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto read = wire::decodeBody(body);
  if (!read) return 0;
  const wire::Message& message = read.value();
  FUZZ_CHECK(size <= wire::kMaxReplyBody);
  const bool isRequest = std::visit(
      [size](const auto& read) {
        if constexpr (std::is_same_v<std::decay_t<decltype(read)>, wire::Request>) {
          FUZZ_CHECK(size <= wire::kMaxRequestBody);
          FUZZ_CHECK(read.selector.size() <= wire::kMaxSelectorSize);
          FUZZ_CHECK(read.arguments.size() <= wire::kMaxArguments);
          FUZZ_CHECK(orvane::text::isValidUTF8(read.selector));
          for (const auto& argument : read.arguments) {
            FUZZ_CHECK(argument.size() <= wire::kMaxArgumentSize);
            FUZZ_CHECK(orvane::text::isValidUTF8(argument));
          }
          return true;
        }
        return false;
      },
      message);
  // The helper's reading accepts exactly the bodies that are requests.
  FUZZ_CHECK(wire::decodeRequestBody(body).ok() == isRequest);
  const std::string frame = wire::encode(message);
  FUZZ_CHECK(frame.size() == wire::kLengthPrefixSize + size);
  std::array<std::uint8_t, wire::kLengthPrefixSize> prefix{};
  for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<std::uint8_t>(frame[i]);
  FUZZ_CHECK(wire::bodyLength(prefix) == size);
  FUZZ_CHECK(frame.substr(wire::kLengthPrefixSize) == body);
  return 0;
}
