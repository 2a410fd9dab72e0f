// SPDX-License-Identifier: Apache-2.0
// Vendor names of hardware addresses, from the IEEE registries (MA-L, MA-M,
// MA-S and IAB) in the CSV form that Debian's ieee-data installs. Only the
// assignments of the addresses asked about are kept while the files stream
// past, so a run reads each file once and holds a handful of names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvane::client {

class VendorRegistry {
 public:
  // The addresses whose vendors are wanted; group and locally administered
  // addresses have none and are left out.
  explicit VendorRegistry(const std::vector<std::string>& addresses);

  // False when no address needs a vendor, so no file need be read.
  bool wantsAny() const { return !wanted_.empty(); }

  // One registry file's text, in pieces in order; `endFile` after its last.
  // Rows are "Registry,Assignment,Organization Name,Organization Address"
  // with RFC 4180 quoting; a quoted field may span lines.
  void feed(std::string_view chunk);
  void endFile();

  // The vendor of `address`: the name of the longest assignment that holds
  // it, absent when none does.
  std::optional<std::string> vendorOf(std::string_view address) const;

 private:
  void append(char c);
  void endRow();

  std::unordered_set<std::uint64_t> wanted_;  // (prefix length << 48) | prefix
  std::map<std::uint64_t, std::string> found_;
  // The row being read: its first three fields (registry, assignment,
  // name), the index of the current field and whether it has begun.
  std::array<std::string, 3> fields_;
  std::size_t field_ = 0;
  bool fieldBegun_ = false;
  bool inQuotes_ = false;
  bool quoteInQuotes_ = false;  // a quote inside quotes: an escaped one or the closing one
};

// Reads the registry files of `directory` (oui.csv, mam.csv, oui36.csv,
// iab.csv); files that are missing or unreadable add nothing.
void readVendorRegistry(VendorRegistry& registry, const std::filesystem::path& directory);

// The vendors of `addresses` from the build's registry directory, keyed by
// address; the addresses without a vendor are absent.
std::map<std::string, std::string> vendorNames(const std::vector<std::string>& addresses);

}  // namespace orvane::client
