// SPDX-License-Identifier: Apache-2.0
// NetworkManager's answers about a port, as nmcli gives them in its terse
// form without escapes (`nmcli -t -e no -f FIELDS ...`: one FIELD:value a
// line), and what they mean for an address set by hand: whether a
// connection is up whose DHCP lease belongs to the old address, and whether
// its profile will put an address of its own back. Pure: running nmcli is
// network_manager.h's job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace orvane::client {

// One device as NetworkManager sees it (`device show`).
struct ManagedDevice {
  int state = 0;               // NMDeviceState: 10 unmanaged ... 100 activated
  std::string connectionUuid;  // the active connection's profile; empty: none
  std::string connectionName;

  bool managed() const { return state > 10; }
  // A connection is being brought up, is up, or is going down: a DHCP
  // client may be talking for the port.
  bool connected() const { return state >= 40 && state <= 110 && !connectionUuid.empty(); }
};

// Fields GENERAL.STATE, GENERAL.CON-UUID and GENERAL.CONNECTION; the first
// line of each counts (a profile's name could hold a newline).
Result<ManagedDevice> readDeviceShow(std::string_view output);

// The settings of a profile that choose the address it activates with
// (`connection show`).
struct Profile {
  std::string name;
  std::string type;                   // 802-3-ethernet, 802-11-wireless, ...
  std::string ethernetClonedAddress;  // 802-3-ethernet.cloned-mac-address as shown
  std::string wifiClonedAddress;      // 802-11-wireless.cloned-mac-address as shown
};

// Fields connection.id, connection.type and the two cloned-mac-address
// settings (either may be missing: a profile has the one of its type).
Result<Profile> readProfileShow(std::string_view output);

// A setting of a profile that gives the port an address of its own at each
// activation (random, stable, permanent or an address): the one thing that
// undoes an address set by hand. Unset and `preserve` keep the address the
// port has.
struct OverridingSetting {
  std::string setting;  // "802-3-ethernet.cloned-mac-address"
  std::string value;    // "random"
};
std::optional<OverridingSetting> overridingSetting(const Profile& profile);

}  // namespace orvane::client
