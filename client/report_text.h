// What orvanectl shows people: the interface list as a table and an address
// change's result in words. Pure functions of the decoded records.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/mac_result.h"
#include "records/network_interface.h"

namespace orvane::client {

// `text` for a terminal, on one line: C0 controls, DEL and bytes that are not
// UTF-8 shown as "\xHH"; C1 controls, bidirectional controls and the line
// and paragraph separators as "\uHHHH". Nothing the helper (or a tool
// behind it) says can then move the cursor, retitle the window or reorder
// what is shown.
std::string printable(std::string_view text);

// The same, for texts of several lines: line feeds and tabs stay.
std::string printableLines(std::string_view text);

// One header line and one line per interface, columns aligned; a sentence
// when there are none. Texts are shown printable(). A
// locally administered current address is marked "(random)"; the vendor of
// each hardware address comes from `vendors` (keyed by address), "-" when
// it has none.
std::string interfaceTable(const std::vector<NetworkInterface>& interfaces,
                           const std::map<std::string, std::string>& vendors = {});

// A few lines saying whether the change took effect, and what the change
// command said.
std::string resultText(const MACResult& result);

}  // namespace orvane::client
