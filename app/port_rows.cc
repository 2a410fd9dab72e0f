// SPDX-License-Identifier: Apache-2.0
#include "app/port_rows.h"

#include "app/i18n.h"
#include "core/mac_address.h"
#include "records/json_coding.h"

namespace orvane::app {
namespace {

AddressKind kindOf(const std::string& hardware, const std::string& current,
                   const std::set<std::string>& stableAddresses) {
  const std::optional<std::string> now = normalizeMAC(current);
  if (now && now == normalizeMAC(hardware)) return AddressKind::hardware;
  if (now && stableAddresses.count(*now) != 0) return AddressKind::stable;
  if (now && isLocallyAdministeredMAC(*now)) return AddressKind::random;
  return AddressKind::other;
}

// A printf-like fill of "%s" markers in order; translations keep the
// markers, so the words around them may move.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
        value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

Result<std::vector<PortRow>> readPortRows(std::string_view json,
                                          const std::set<std::string>& stableAddresses) {
  Result<std::vector<NetworkInterface>> interfaces = JSONDecoder().decodeInterfaces(json);
  if (!interfaces) return interfaces.error();
  std::vector<PortRow> rows;
  rows.reserve(interfaces.value().size());
  for (const NetworkInterface& i : interfaces.value()) {
    PortRow row;
    row.device = i.id;
    row.name = i.name;
    row.wifi = i.wifi;
    row.hardwareMAC = i.hardwareMAC;
    row.currentMAC = i.currentMAC;
    row.addressKind = kindOf(i.hardwareMAC, i.currentMAC, stableAddresses);
    row.connected = i.connected;
    row.ipv4 = i.ipv4;
    row.defaultRoute = i.defaultRoute;
    rows.push_back(std::move(row));
  }
  return rows;
}

void addKernelNames(std::vector<PortRow>& rows, const std::map<std::string, std::string>& names) {
  for (PortRow& row : rows) {
    auto found = names.find(row.device);
    row.kernelName = found != names.end() && found->second != row.device ? found->second : "";
  }
}

void addVendors(std::vector<PortRow>& rows, const std::map<std::string, std::string>& vendors) {
  for (PortRow& row : rows) {
    auto found = vendors.find(row.hardwareMAC);
    row.vendor = found != vendors.end() ? found->second : "";
  }
}

bool applyChangeResult(PortRow& row, const MACResult& result,
                       const std::set<std::string>& stableAddresses) {
  if (result.interface != row.device) return false;
  row.currentMAC = result.actual;
  row.addressKind = kindOf(row.hardwareMAC, result.actual, stableAddresses);
  row.connected = result.connected;
  row.ipv4 = result.ipv4;
  return true;
}

std::string addressKindText(AddressKind kind) {
  switch (kind) {
    case AddressKind::hardware:
      return _("hardware");
    case AddressKind::random:
      return _("random");
    case AddressKind::stable:
      return _("stable");
    case AddressKind::other:
      return _("set by hand");
  }
  return {};
}

Result<MACResult> readChangeResult(std::string_view json) {
  return JSONDecoder().decodeResult(json);
}

std::string changeSummary(const MACResult& result) {
  if (result.verified) {
    return fill(_("%s: asked %s, now %s, verified"),
                {result.interface, result.expected, result.actual});
  }
  return fill(_("%s: asked %s, now %s, not verified"),
              {result.interface, result.expected, result.actual.empty() ? "?" : result.actual});
}

}  // namespace orvane::app
