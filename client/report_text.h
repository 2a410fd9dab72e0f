// SPDX-License-Identifier: Apache-2.0
// What orvanectl shows people: the interface list as a table and an address
// change's result in words. Pure functions of the decoded records.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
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

// `text` cut to at most `limit` characters, the last of them "…" when cut:
// what a person typed is echoed, but never a page of it.
std::string shortened(std::string_view text, std::size_t limit = 40);

// What the table and the details show beside the helper's fields: the
// vendor of each hardware address (keyed by address) and the kernel's own
// name of each device (keyed by device), where known.
struct InterfaceNotes {
  std::map<std::string, std::string> vendors;
  std::map<std::string, std::string> kernelNames;
  // The devices known to have no permanent address: their hardware address
  // is the current one.
  std::set<std::string> withoutPermanentAddress = {};
};

// The administrator's file that says which links are ports (a build
// setting).
inline constexpr const char* kPortsConfiguration = ORVANE_PORTS_CONF;

// What the table says when discovery lists no port: that none was found,
// and where links the rules leave out can be named as ports.
std::string noPortsText();

// One header line and one line per interface, columns aligned, at most
// `width` columns wide; a sentence when there are none. Texts are shown
// printable(). A current address that is locally administered and not the
// hardware address is marked "(random)". The KERNEL column appears only
// when a device's kernel name differs from it. Where the columns do not
// fit, TYPE goes first, then long port names are cut to 12 characters,
// then the least needed columns go (VENDOR, which is first shortened,
// ROUTE, IPV4, LINK, KERNEL, HARDWARE ADDRESS), and last the port names are
// cut further; DEVICE and CURRENT ADDRESS always stay.
std::string interfaceTable(const std::vector<NetworkInterface>& interfaces,
                           const InterfaceNotes& notes = {}, std::size_t width = 80);

// Every field of one interface, one "Name: value" line each (orvanectl show);
// a hardware address that is the current one, for want of a permanent one,
// says so.
std::string interfaceDetails(const NetworkInterface& interface, const InterfaceNotes& notes = {});

// What `set DEVICE stable` adds for a port without a permanent address:
// its stable address is keyed on its kernel name.
std::string stableKeyNote(std::string_view device, std::string_view kernelName);

// A few lines saying whether the change took effect, and what the change
// command said.
std::string resultText(const MACResult& result);

// One of the helper's refusals of an address change as a person reads it:
// the helper's text unchanged, after what was typed (`device`, or
// `typedAddress` for an address refused), and for a device the helper does
// not recognise, the ports there are (`ports`, when known). `typedAddress`
// is empty when the client chose the address. An authorization refusal
// gets its authorizationRemedy(). Other texts pass unchanged.
std::string refusalText(std::string_view helperText, std::string_view device,
                        std::string_view typedAddress,
                        const std::optional<std::vector<std::string>>& ports);

// What to do about one of the helper's authorization refusals, in words;
// empty for any other text.
std::string_view authorizationRemedy(std::string_view helperText);

// What `set --dry-run --json` prints: the members of a result record that
// are known without asking ("interface", "expected"), and a newline.
std::string dryRunJSON(std::string_view device, std::string_view address);

// Whether `typed` can be an address at all (six pairs of hexadecimal digits
// joined by ":", either case); one that cannot is refused before the helper
// is asked, with the helper's own text.
bool canBeMACAddress(std::string_view typed);

}  // namespace orvane::client
