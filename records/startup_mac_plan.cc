// SPDX-License-Identifier: Apache-2.0
#include "records/startup_mac_plan.h"

#include <algorithm>

#include "text/unicode_text.h"

namespace orvane {

DeviceNameSet::DeviceNameSet(std::initializer_list<std::string_view> names) {
  for (auto name : names) insert(name);
}

bool DeviceNameSet::insert(std::string_view name) {
  if (contains(name)) return false;
  names_.emplace_back(name);
  return true;
}

bool DeviceNameSet::contains(std::string_view name) const {
  return std::any_of(names_.begin(), names_.end(),
                     [&](const std::string& held) { return text::canonicallyEqual(held, name); });
}

StartupMACPlan::StartupMACPlan(bool applyToBoth, DeviceNameSet attemptedDevices)
    : applyToBoth_(applyToBoth), attemptedDevices_(std::move(attemptedDevices)) {}

std::vector<NetworkInterface> StartupMACPlan::targets(
    const std::vector<NetworkInterface>& interfaces) const {
  std::vector<NetworkInterface> candidates;
  for (const auto& interface : interfaces) {
    if (interface.connected && !attemptedDevices_.contains(interface.id)) {
      candidates.push_back(interface);
    }
  }
  if (applyToBoth_) return candidates;
  if (!attemptedDevices_.empty()) return {};
  const auto routed = std::find_if(candidates.begin(), candidates.end(),
                                   [](const NetworkInterface& i) { return i.defaultRoute; });
  if (routed == candidates.end()) return {};
  return {*routed};
}

namespace StartupExitReadiness {
namespace {

// The entry under `device`: the exact key if present, else the first
// canonically equivalent one.
template <typename Value>
const Value* lookup(const std::map<std::string, Value>& map, const std::string& device) {
  if (const auto it = map.find(device); it != map.end()) return &it->second;
  for (const auto& [key, value] : map) {
    if (text::canonicallyEqual(key, device)) return &value;
  }
  return nullptr;
}

bool entryPasses(const std::string& device, const std::string& address,
                 const DeviceNameSet& ipv4RequiredDevices,
                 const std::vector<NetworkInterface>& interfaces,
                 const std::map<std::string, MACResult>& results) {
  const auto interface =
      std::find_if(interfaces.begin(), interfaces.end(),
                   [&](const NetworkInterface& i) { return text::canonicallyEqual(i.id, device); });
  if (interface == interfaces.end()) return false;
  const MACResult* result = lookup(results, device);
  if (!result) return false;
  if (!result->verified) return false;
  if (!text::canonicallyEqual(result->expected, address)) return false;
  if (!text::canonicallyEqual(interface->currentMAC, address)) return false;
  if (!interface->connected) return false;
  if (ipv4RequiredDevices.contains(device) && !interface->ipv4) return false;
  return true;
}

}  // namespace

bool isReady(const std::map<std::string, std::string>& requestedAddresses,
             const DeviceNameSet& ipv4RequiredDevices,
             const std::vector<NetworkInterface>& interfaces,
             const std::map<std::string, MACResult>& results) {
  if (requestedAddresses.empty()) return false;
  return std::all_of(requestedAddresses.begin(), requestedAddresses.end(), [&](const auto& entry) {
    return entryPasses(entry.first, entry.second, ipv4RequiredDevices, interfaces, results);
  });
}

}  // namespace StartupExitReadiness
}  // namespace orvane
