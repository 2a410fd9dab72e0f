// SPDX-License-Identifier: Apache-2.0
#include "operations/change_address.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "command/tool_commands.h"
#include "core/mac_address.h"
#include "parsing/hardware_ports.h"
#include "parsing/interface_status.h"
#include "text/unicode_text.h"

namespace orvane {
namespace {

// Only ASCII letters matter: no other character lower-cases to a hex digit
// or ":", so anything else fails the address rules either way.
std::string lowerCasedASCII(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool isListedDevice(const std::string& listing, std::string_view device) {
  const std::vector<MACCore::Port> ports = parseHardwarePorts(listing);
  return std::any_of(ports.begin(), ports.end(),
                     [&](const MACCore::Port& port) { return port.device == device; });
}

}  // namespace

std::string commandMessage(const CommandResult& change) {
  return "ifconfig status " + std::to_string(change.status) + ": " +
         std::string(text::trimWhitespaceAndLineBreaks(change.output));
}

AddressChangeOutcome changeAddress(const CommandRunner& runner, std::string_view address,
                                   std::string_view device, std::string* addressBefore) {
  const std::string requested = lowerCasedASCII(address);
  if (!isValidUnicastMAC(requested)) return AddressChangeRefusal::invalidAddress;

  // The listing and the read of every interface at once: neither changes
  // anything, and neither carries the device, which reaches the tools only
  // once it is known to be a listed port.
  const std::vector<CommandResult> reads =
      runTogether(runner, {portListing(), allInterfacesRead()});
  if (!isListedDevice(reads[0].output, device)) return AddressChangeRefusal::unrecognizedDevice;

  // The device's own block, else (no block or several by its name, or the
  // read failed) the device read alone.
  std::optional<std::string_view> block;
  if (reads[1].status == 0) block = interfaceBlock(device, reads[1].output);
  const std::string before =
      block ? std::string(*block) : run(runner, interfaceRead(device)).output;
  if (!isLinkActive(before) && !interfaceValue("ether", before)) {
    return AddressChangeRefusal::interfaceMissing;
  }
  if (addressBefore != nullptr) {
    const std::optional<std::string> ether = interfaceValue("ether", before);
    *addressBefore = ether ? normalizeMAC(*ether).value_or("") : "";
  }

  const CommandResult change = run(runner, changeCommand(device, requested));
  const std::string after = run(runner, interfaceRead(device)).output;

  std::string actual;
  if (const std::optional<std::string> ether = interfaceValue("ether", after)) {
    actual = normalizeMAC(*ether).value_or("");
  }
  const bool verified = actual == requested;
  return MACResult{
      .interface = std::string(device),
      .expected = requested,
      .actual = std::move(actual),
      .verified = verified,
      .connected = isLinkActive(after),
      .ipv4 = interfaceValue("inet", after),
      .commandMessage = commandMessage(change),
  };
}

}  // namespace orvane
