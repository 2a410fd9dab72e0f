// SPDX-License-Identifier: Apache-2.0
// changeAddress: sets one listed interface's hardware address and reads it
// back. Either a MACResult, also when the change command failed, or one of
// three refusals, each refused before anything is changed.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "command/command_result.h"
#include "records/mac_result.h"

namespace orvane {

enum class AddressChangeRefusal {
  invalidAddress,      // no tool has run
  unrecognizedDevice,  // not the device of a listed Ethernet or Wi-Fi port
  interfaceMissing,    // first read shows neither an active link nor an address
};

using AddressChangeOutcome = Result<MACResult, AddressChangeRefusal>;

// `address` and `device` exactly as the client sent them. Runs the port
// listing and the read of every interface at once (and the device's read
// alone when that read has no single block of the device's), then the change
// command and a read-back of the device, stopping at the first refusal.
// `addressBefore`, when given, receives the address the first read showed
// (lower case; empty when it showed none or nothing was read), for the
// helper's record.
AddressChangeOutcome changeAddress(const CommandRunner& runner, std::string_view address,
                                   std::string_view device, std::string* addressBefore = nullptr);

// "ifconfig status <status>: <output>", the output trimmed of white space and
// line breaks at both ends.
std::string commandMessage(const CommandResult& change);

}  // namespace orvane
