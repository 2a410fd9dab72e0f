// SPDX-License-Identifier: Apache-2.0
// Readers of an interface's configuration text (the interface read's output),
// and of the read of every interface, which prints one such text per
// interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The second word of the first line whose first word is exactly `key` and
// which has a second word; absent when there is none.
std::optional<std::string> interfaceValue(std::string_view key, std::string_view configuration);

// Whether some trimmed line is exactly "status: active".
bool isLinkActive(std::string_view configuration);

// One interface's part of the read of every interface: its first line,
// "NAME: flags=...", unindented, and the indented lines under it. The views
// point into the text read.
struct InterfaceBlock {
  std::string_view name;
  std::string_view configuration;  // the first line included

  friend bool operator==(const InterfaceBlock&, const InterfaceBlock&) = default;
};

// The blocks in order. A block ends at the next line that is not indented;
// such a line that does not start a block (an error message) belongs to
// none; empty lines are passed over, and neither does anything before the first block.
std::vector<InterfaceBlock> splitInterfaceBlocks(std::string_view allInterfaces);

// The configuration of `device` in the read of every interface; nothing when
// no block or more than one has that name, so that the caller reads the
// device alone rather than guess.
std::optional<std::string_view> interfaceBlock(std::string_view device,
                                               std::string_view allInterfaces);

}  // namespace orvane
