// SPDX-License-Identifier: Apache-2.0
// The strict JSON reader of the records. Whatever it accepts must write back
// and read again as an equal record, and writing must be a fixed point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "records/json_coding.h"

namespace {

template <typename Value, typename Decode>
void roundTrips(const Value& value, Decode decode) {
  const orvane::JSONEncoder encoder;
  auto written = encoder.encode(value);
  // A text that is not valid UTF-8 cannot be written; the reader lets none in.
  FUZZ_CHECK(std::holds_alternative<std::string>(written));
  const std::string& json = std::get<std::string>(written);
  auto again = decode(json);
  FUZZ_CHECK(std::holds_alternative<Value>(again));
  FUZZ_CHECK(std::get<Value>(again) == value);
  auto rewritten = encoder.encode(std::get<Value>(again));
  FUZZ_CHECK(std::holds_alternative<std::string>(rewritten));
  FUZZ_CHECK(std::get<std::string>(rewritten) == json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  const orvane::JSONDecoder decoder;
  if (auto list = decoder.decodeInterfaces(json);
      std::holds_alternative<std::vector<orvane::NetworkInterface>>(list)) {
    roundTrips(std::get<std::vector<orvane::NetworkInterface>>(list),
               [&](std::string_view j) { return decoder.decodeInterfaces(j); });
  }
  if (auto record = decoder.decodeInterface(json);
      std::holds_alternative<orvane::NetworkInterface>(record)) {
    roundTrips(std::get<orvane::NetworkInterface>(record),
               [&](std::string_view j) { return decoder.decodeInterface(j); });
  }
  if (auto result = decoder.decodeResult(json); std::holds_alternative<orvane::MACResult>(result)) {
    roundTrips(std::get<orvane::MACResult>(result),
               [&](std::string_view j) { return decoder.decodeResult(j); });
  }
  return 0;
}
