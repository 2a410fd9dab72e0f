// SPDX-License-Identifier: Apache-2.0
// The start-up run as systemd knows it: whether each of its units is
// enabled, the policy its command line gives, and the commands a person
// types to change that. Read from `systemctl show`, which needs no privilege.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

struct StartupUnit {
  std::string unit;       // "<identifier>.startup.service"
  std::string state;      // UnitFileState: enabled, disabled, masked, ... ("" when unknown)
  std::string policy;     // random (the client's default), stable or reset
  bool allPorts = false;  // --all
  bool beforeNetwork = false;
  bool enabled() const { return state == "enabled" || state == "enabled-runtime"; }
};

// The unit names the build makes for `applicationIdentifier`.
std::vector<std::string> startupUnitNames(std::string_view applicationIdentifier);

// argv for `systemctl show` of `units`.
std::vector<std::string> startupQueryArguments(const std::vector<std::string>& units);

// Reads `systemctl show --property=Id,UnitFileState,ExecStart` output: one
// block of KEY=VALUE lines per unit, blocks apart by an empty line. A unit
// systemd does not know (UnitFileState empty) is kept with an empty state.
std::vector<StartupUnit> readStartupUnits(std::string_view text);

// The command that turns the unit on or off, and the one to change its
// policy (an override of its command line).
std::string toggleCommand(const StartupUnit& unit);
std::string policyCommand(const StartupUnit& unit);

}  // namespace orvane::app
