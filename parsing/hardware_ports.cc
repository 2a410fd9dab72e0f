// SPDX-License-Identifier: Apache-2.0
#include "parsing/hardware_ports.h"

#include <optional>
#include <string>

#include "core/mac_address.h"
#include "text/unicode_text.h"

namespace orvane {
namespace {

constexpr std::string_view kPortPrefix = "Hardware Port: ";
// Every header ends the block before it, also one the prefix misses (an empty
// or blank name, which trimming leaves as "Hardware Port:", or no space after
// the colon): otherwise that port's device and address would be read as the
// previous port's. Such a header opens a block without a name, which never
// qualifies.
constexpr std::string_view kAnyPortHeader = "Hardware Port:";
constexpr std::string_view kDevicePrefix = "Device: ";
constexpr std::string_view kAddressPrefix = "Ethernet Address: ";

// "^en[0-9]+$" over the whole text, ASCII digits only.
bool isEnDevice(std::string_view device) {
  if (device.size() < 3 || !device.starts_with("en")) return false;
  for (char c : device.substr(2)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct Block {
  std::optional<std::string_view> name;
  std::optional<std::string_view> device;
  std::optional<std::string_view> address;
};

std::optional<MACCore::Port> completeBlock(const Block& block) {
  if (!block.name || !block.device || !block.address) return std::nullopt;
  // Every test must pass and none has an effect, so the cheapest runs first.
  if (!isEnDevice(*block.device)) return std::nullopt;
  auto hardware = normalizeMAC(*block.address);
  if (!hardware || !isValidUnicastMAC(*hardware)) return std::nullopt;
  bool wifi;
  if (text::containsIgnoringCase(*block.name, "wi-fi") ||
      text::containsIgnoringCase(*block.name, "airport")) {
    wifi = true;
  } else if (text::containsIgnoringCase(*block.name, "ethernet")) {
    wifi = false;
  } else {
    return std::nullopt;
  }
  return MACCore::Port{std::string(*block.name), std::string(*block.device), std::move(*hardware),
                       wifi};
}

}  // namespace

std::vector<MACCore::Port> parseHardwarePorts(std::string_view listing) {
  std::vector<MACCore::Port> ports;
  Block block;
  const auto complete = [&] {
    if (auto port = completeBlock(block)) ports.push_back(std::move(*port));
  };
  text::LineReader lines(listing);
  while (auto next = lines.next()) {
    const std::string_view line = text::trimWhitespaceAndLineBreaks(*next);
    if (line.starts_with(kAnyPortHeader)) {
      complete();
      block = Block{};
      if (line.starts_with(kPortPrefix)) block.name = line.substr(kPortPrefix.size());
    } else if (line.starts_with(kDevicePrefix)) {
      block.device = line.substr(kDevicePrefix.size());
    } else if (line.starts_with(kAddressPrefix)) {
      block.address = line.substr(kAddressPrefix.size());
    }
  }
  complete();
  return ports;
}

}  // namespace orvane
