// SPDX-License-Identifier: Apache-2.0
// The strict JSON reader of the records. Whatever it accepts must write back
// and read again as an equal record, and writing must be a fixed point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "records/json_coding.h"

namespace {

template <typename Value, typename Decode>
void roundTrips(const Value& value, Decode decode) {
  const orvane::JSONEncoder encoder;
  auto written = encoder.encode(value);
  // A text that is not valid UTF-8 cannot be written; the reader lets none in.
  FUZZ_CHECK(written.ok());
  const std::string& json = written.value();
  auto again = decode(json);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == value);
  auto rewritten = encoder.encode(again.value());
  FUZZ_CHECK(rewritten.ok());
  FUZZ_CHECK(rewritten.value() == json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  const orvane::JSONDecoder decoder;
  if (auto list = decoder.decodeInterfaces(json); list) {
    roundTrips(list.value(), [&](std::string_view j) { return decoder.decodeInterfaces(j); });
  }
  if (auto record = decoder.decodeInterface(json); record) {
    roundTrips(record.value(), [&](std::string_view j) { return decoder.decodeInterface(j); });
  }
  if (auto result = decoder.decodeResult(json); result) {
    roundTrips(result.value(), [&](std::string_view j) { return decoder.decodeResult(j); });
  }
  return 0;
}
