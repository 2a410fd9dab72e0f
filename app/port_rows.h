// SPDX-License-Identifier: Apache-2.0
// The window's rows: the client's JSON listing (the helper's discovery, byte
// for byte) read into one row per port, with the facts `orvanectl show`
// adds (kernel name, vendor), and the result of a change put in words.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "records/mac_result.h"

namespace orvane::app {

// What the address in use is.
enum class AddressKind {
  hardware,  // the port's own
  random,    // locally administered, not one this window made stable
  stable,    // a stable address this window asked for
  other,     // a universal address that is not the port's own (typed by hand)
};

struct PortRow {
  std::string device;      // en name, the helper's id
  std::string name;        // port name ("Ethernet", "Wi-Fi")
  std::string kernelName;  // the kernel's own name; empty when unknown or the same
  std::string vendor;      // of the hardware address; empty when unknown
  bool wifi = false;
  std::string hardwareMAC;
  std::string currentMAC;
  AddressKind addressKind = AddressKind::hardware;
  bool connected = false;
  std::optional<std::string> ipv4;
  bool defaultRoute = false;
};

// `stableAddresses` holds the stable addresses this window asked for, so
// that one in force is marked stable rather than random. A reply that is not
// the helper's discovery is a failure, never an empty list.
Result<std::vector<PortRow>> readPortRows(std::string_view json,
                                          const std::set<std::string>& stableAddresses = {});

// The kernel names and vendors, keyed by device and by hardware address.
void addKernelNames(std::vector<PortRow>& rows, const std::map<std::string, std::string>& names);
void addVendors(std::vector<PortRow>& rows, const std::map<std::string, std::string>& vendors);

// Translated word for the marker: "hardware", "random", "stable", "set by hand".
std::string addressKindText(AddressKind kind);

// A change's reply (the helper's MACResult).
Result<MACResult> readChangeResult(std::string_view json);

// A change's reply applied to the row it is about, so the row shows the
// helper's read-back without waiting for a new listing: the address the
// interface shows now (even when it is not the one asked for), its marker,
// link and IPv4. A reply about another device leaves the row as it was.
// Returns whether the row was changed.
bool applyChangeResult(PortRow& row, const MACResult& result,
                       const std::set<std::string>& stableAddresses = {});

// One line for the toast: asked, now in force, verified or not.
std::string changeSummary(const MACResult& result);

}  // namespace orvane::app
