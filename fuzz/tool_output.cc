// SPDX-License-Identifier: Apache-2.0
// The readers of the three tools' output: the port listing, the interface
// read and the route lookup. Besides not crashing, what they return must keep
// the promises the operations rely on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/mac_address.h"
#include "fuzz/fuzz_check.h"
#include "parsing/default_route.h"
#include "parsing/hardware_ports.h"
#include "parsing/interface_status.h"
#include "text/unicode_text.h"

namespace {

bool isEnDevice(std::string_view device) {
  if (device.size() < 3 || device.substr(0, 2) != "en") return false;
  for (char c : device.substr(2)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto ports = orvane::parseHardwarePorts(text);
  for (const auto& port : ports) {
    FUZZ_CHECK(isEnDevice(port.device));
    FUZZ_CHECK(orvane::normalizeMAC(port.hardware) == port.hardware);
    FUZZ_CHECK(orvane::isValidUnicastMAC(port.hardware));
    const bool namedWifi = orvane::text::containsIgnoringCase(port.name, "wi-fi") ||
                           orvane::text::containsIgnoringCase(port.name, "airport");
    FUZZ_CHECK(port.wifi == namedWifi);
    FUZZ_CHECK(namedWifi || orvane::text::containsIgnoringCase(port.name, "ethernet"));
    FUZZ_CHECK(text.find(port.device) != std::string_view::npos);
  }
  FUZZ_CHECK(orvane::parseHardwarePorts(text) == ports);

  for (const char* key : {"ether", "inet"}) {
    if (auto value = orvane::interfaceValue(key, text)) {
      FUZZ_CHECK(!value->empty());
      FUZZ_CHECK(orvane::text::splitWords(*value).size() == 1);
      FUZZ_CHECK(text.find(*value) != std::string_view::npos);
    }
  }
  if (orvane::isLinkActive(text)) FUZZ_CHECK(text.find("status: active") != std::string_view::npos);

  if (auto interface = orvane::defaultRouteInterface(text)) {
    FUZZ_CHECK(interface->find(':') == std::string::npos);
    FUZZ_CHECK(orvane::text::trimWhitespace(*interface) == *interface);
    FUZZ_CHECK(text.find("interface:") != std::string_view::npos);
  }
  return 0;
}
