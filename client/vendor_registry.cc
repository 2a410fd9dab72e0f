// SPDX-License-Identifier: Apache-2.0
#include "client/vendor_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/io.h"
#include "base/unique_fd.h"
#include "core/mac_address.h"

namespace orvane::client {
namespace {

// Assignments are 24 (MA-L), 28 (MA-M) or 36 (MA-S, IAB) bits: 6, 7 or 9
// hexadecimal digits.
constexpr std::array<int, 3> kPrefixDigits = {9, 7, 6};
// No field we keep is longer; a file that says otherwise cannot grow memory.
constexpr std::size_t kLongestField = 1024;

std::uint64_t key(int digits, std::uint64_t prefix) {
  return (static_cast<std::uint64_t>(digits) << 48) | prefix;
}

std::optional<std::uint64_t> addressValue(std::string_view address) {
  const auto bytes = macBytes(address);
  if (!bytes) return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint8_t byte : *bytes) value = (value << 8) | byte;
  return value;
}

std::optional<std::uint64_t> hexValue(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

VendorRegistry::VendorRegistry(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    const auto value = addressValue(address);
    // Group and locally administered addresses name no vendor.
    if (!value || ((*value >> 40) & 0x03) != 0) continue;
    for (int digits : kPrefixDigits) wanted_.insert(key(digits, *value >> (48 - 4 * digits)));
  }
}

void VendorRegistry::append(char c) {
  fieldBegun_ = true;
  if (field_ < fields_.size() && fields_[field_].size() < kLongestField) fields_[field_] += c;
}

void VendorRegistry::feed(std::string_view chunk) {
  for (char c : chunk) {
    if (inQuotes_) {
      if (quoteInQuotes_) {
        quoteInQuotes_ = false;
        if (c == '"') {
          append('"');
          continue;
        }
        inQuotes_ = false;  // that quote closed the field; read c outside quotes
      } else {
        if (c == '"') {
          quoteInQuotes_ = true;
        } else {
          append(c);
        }
        continue;
      }
    }
    switch (c) {
      case ',':
        ++field_;
        fieldBegun_ = false;
        break;
      case '\n':
        endRow();
        break;
      case '\r':
        break;
      case '"':
        if (!fieldBegun_) {
          inQuotes_ = fieldBegun_ = true;
          break;
        }
        append(c);
        break;
      default:
        append(c);
    }
  }
}

void VendorRegistry::endFile() {
  // A file cut short inside quotes ends its last row there.
  inQuotes_ = quoteInQuotes_ = false;
  endRow();
}

void VendorRegistry::endRow() {
  if (field_ >= 2) {
    const std::string_view assignment = trimmed(fields_[1]);
    const auto digits = static_cast<int>(assignment.size());
    const bool knownLength =
        std::find(kPrefixDigits.begin(), kPrefixDigits.end(), digits) != kPrefixDigits.end();
    if (knownLength) {
      if (const auto prefix = hexValue(assignment)) {
        const std::uint64_t k = key(digits, *prefix);
        const std::string_view name = trimmed(fields_[2]);
        if (wanted_.contains(k) && !name.empty()) found_.try_emplace(k, name);
      }
    }
  }
  for (std::string& field : fields_) field.clear();
  field_ = 0;
  fieldBegun_ = false;
}

std::optional<std::string> VendorRegistry::vendorOf(std::string_view address) const {
  const auto value = addressValue(address);
  if (!value) return std::nullopt;
  for (int digits : kPrefixDigits) {
    if (auto found = found_.find(key(digits, *value >> (48 - 4 * digits))); found != found_.end()) {
      return found->second;
    }
  }
  return std::nullopt;
}

void readVendorRegistry(VendorRegistry& registry, const std::filesystem::path& directory) {
  if (!registry.wantsAny()) return;
  for (const char* name : {"oui.csv", "mam.csv", "oui36.csv", "iab.csv"}) {
    UniqueFd fd(::open((directory / name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) continue;
    // A file that fails part way is used as far as it was read, as one that
    // ends there: the names are a courtesy, never a reason to fail the run.
    (void)readChunks(fd.get(), [&](std::string_view chunk) {
      registry.feed(chunk);
      return true;
    });
    registry.endFile();
  }
}

std::map<std::string, std::string> vendorNames(const std::vector<std::string>& addresses) {
  VendorRegistry registry(addresses);
  readVendorRegistry(registry, ORVANE_IEEE_DATA_DIR);
  std::map<std::string, std::string> names;
  for (const std::string& address : addresses) {
    if (auto vendor = registry.vendorOf(address)) names.emplace(address, *vendor);
  }
  return names;
}

}  // namespace orvane::client
