// SPDX-License-Identifier: Apache-2.0
// Which links are ports and what they are called, as pure functions: the
// administrator's ports.conf, the record of en<N> names kept in the state
// directory, and the choice of a name for a port seen for the first time.
// The listing tool reads the files and the kernel; everything here is text
// and values, so it is tested without either.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kernel_state.h"

namespace orvane::tools {

enum class PortKind { ethernet, wifi, ignore };

// /etc/orvane/ports.conf: one entry a line, "ethernet NAME", "wifi NAME" or
// "ignore NAME" (kernel names); "#" starts a comment. A malformed line is
// reported (by number and reason, never its text) and skipped.
struct PortsConf {
  std::map<std::string, PortKind> entries;
  std::vector<std::string> problems;
};
PortsConf parsePortsConf(std::string_view text);

// Whether `link` is an Ethernet or Wi-Fi port, and which: ports.conf first
// (any Ethernet-like link may be declared; "ignore" hides one), then the rule:
// an ARPHRD_ETHER link backed by a device, never loopback. Bridges, bonds,
// VLANs, veth, tun/tap, macvlan and WireGuard have no device (or are not
// Ethernet-like) and are left out.
std::optional<PortKind> portKindOf(const LinkState& link, const LinkFacts& facts,
                                   const PortsConf& conf);

// The port's lasting identity: its permanent hardware address, else its
// kernel name. "address 00:11:22:33:44:55" or "name enp3s0".
std::string portKey(const LinkState& link, const LinkFacts& facts);

// The number N of a name "en<N>" (no leading zeros, at most 4 digits).
std::optional<unsigned> enNumber(std::string_view name);

// The record of names given: key to number. Lines "en<N> KEY"; a line that
// does not read is dropped (and its number with it stays unused only if no
// other line holds it).
using NameRecord = std::map<std::string, unsigned>;
NameRecord parseNameRecord(std::string_view text);
std::string formatNameRecord(const NameRecord& record);

// A port as the naming sees it.
struct NamedPortCandidate {
  std::string key;
  std::string kernelName;
  bool removable = false;
  int index = 0;
};

// Gives every candidate its en<N> number, adding new ones to `record`: a
// recorded key keeps its number; a port whose kernel name is already en<N>
// keeps N when no other key holds it; every other new port takes the lowest
// free number, built-in ports before removable ones, then by index. A
// recorded number never passes to another key. Returns the numbers in the
// candidates' order.
std::vector<unsigned> assignPortNumbers(NameRecord& record,
                                        const std::vector<NamedPortCandidate>& candidates);

// Port names as a Mac shows them: "Ethernet", "Wi-Fi", then "Ethernet 2",
// "Wi-Fi 2" and so on for the second of a kind; `kinds` in listing order.
std::vector<std::string> portDisplayNames(const std::vector<PortKind>& kinds);

}  // namespace orvane::tools
