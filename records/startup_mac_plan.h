// SPDX-License-Identifier: Apache-2.0
// The start-up address run: StartupMACPlan picks the discovered interfaces to
// change next and remembers the devices already tried; StartupExitReadiness
// says when every requested address is in force. Pure logic over the records.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/mac_result.h"
#include "records/network_interface.h"

namespace orvane {

// A set of device names in which canonically equivalent names count as one.
// Kept in insertion order; the sets are a handful of devices.
class DeviceNameSet {
 public:
  DeviceNameSet() = default;
  DeviceNameSet(std::initializer_list<std::string_view> names);

  // Adds `name` unless an equivalent name is held; returns whether it was added.
  bool insert(std::string_view name);
  bool contains(std::string_view name) const;

  bool empty() const { return names_.empty(); }
  std::size_t size() const { return names_.size(); }
  std::vector<std::string>::const_iterator begin() const { return names_.begin(); }
  std::vector<std::string>::const_iterator end() const { return names_.end(); }

 private:
  std::vector<std::string> names_;
};

class StartupMACPlan {
 public:
  explicit StartupMACPlan(bool applyToBoth, DeviceNameSet attemptedDevices = {});

  bool applyToBoth() const { return applyToBoth_; }
  const DeviceNameSet& attemptedDevices() const { return attemptedDevices_; }
  void setAttemptedDevices(DeviceNameSet devices) { attemptedDevices_ = std::move(devices); }

  void markAttempted(std::string_view device) { attemptedDevices_.insert(device); }

  // The connected, not yet attempted interfaces, in input order: all of them
  // when applying to both; otherwise at most the first with the default
  // route, and none once any device has been attempted.
  std::vector<NetworkInterface> targets(const std::vector<NetworkInterface>& interfaces) const;

  bool singleTargetAttempted() const { return !applyToBoth_ && !attemptedDevices_.empty(); }

 private:
  bool applyToBoth_;
  DeviceNameSet attemptedDevices_;
};

namespace StartupExitReadiness {

// True when `requestedAddresses` is not empty and, for every device D with
// requested address A: the first interface with id D and the result under D
// exist, the result is verified and expected A, the interface shows A, is
// connected, and has an IPv4 address if D is in `ipv4RequiredDevices`.
// Names and addresses compare by canonical equivalence, map keys included.
bool isReady(const std::map<std::string, std::string>& requestedAddresses,
             const DeviceNameSet& ipv4RequiredDevices,
             const std::vector<NetworkInterface>& interfaces,
             const std::map<std::string, MACResult>& results);

}  // namespace StartupExitReadiness

}  // namespace orvane
