// SPDX-License-Identifier: Apache-2.0
// The start-up run: discover, let a StartupMACPlan pick the interfaces to
// change, change each with the chosen policy, then poll discovery with a
// short, growing interval until StartupExitReadiness holds or the deadline
// passes. The helper, the clock and the sources are passed in.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/address_choice.h"
#include "client/orvane_client.h"
#include "records/mac_result.h"
#include "records/network_interface.h"
#include "records/startup_mac_plan.h"

namespace orvane::client {

struct StartupSettings {
  bool applyToBoth = false;  // every connected interface, not only the default route's
  // Every listed port, connected or not, each change verified by its own
  // read-back and no wait for readiness: the run before the network comes
  // up, when no link is connected yet and an address seen later would no
  // longer be new to anyone.
  bool beforeNetwork = false;
  DeviceNameSet ipv4RequiredDevices;
  AddressRequest::Form policy = AddressRequest::Form::random;  // random, stable or reset
  std::chrono::milliseconds timeout{60'000};
};

struct StartupEnvironment {
  std::function<ClientOutcome()> discover;
  std::function<ClientOutcome(std::string_view address, std::string_view device)> setAddress;
  RandomSource random;
  SecretSource secret;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Told what the run is waiting for, at most once a second while it
  // waits; may be empty.
  std::function<void(std::string_view waitingFor)> progress;
  // The kernel's name of each listed device (kernelNames()), so that a
  // required device may be named either way; may be empty.
  std::function<std::map<std::string, std::string>(const std::vector<std::string>&)> kernelNames;
  // What the kernel says of a target; may be empty (every hardware address
  // is then taken as permanent).
  PortIdentitySource identify = {};
};

// One target's change: the address asked for and the helper's result, or why
// there is none.
struct StartupChange {
  std::string device;
  std::string requested;
  std::optional<MACResult> result;
  std::string failure;
};

struct StartupReport {
  enum class Outcome {
    ready,           // every requested address is in force
    deadlinePassed,  // not ready in time
    notVerified,     // a change ran but the interface does not show the address
    refused,         // no address could be chosen for a target
    helperError,     // the helper answered with an error text
    clientError,     // no answer (see `answered`)
    unreadable,      // an answer that could not be read
  };
  Outcome outcome = Outcome::deadlinePassed;
  StartupSettings settings;
  std::vector<std::string> attemptedDevices;  // in the order they were tried
  std::vector<StartupChange> changes;
  int discoveries = 0;
  std::vector<NetworkInterface> lastInterfaces;  // the last discovery read
  // Every request answered, or the client's error that left one unanswered.
  StatusOf<ClientError> answered;
  std::string failure;  // the helper's text or the reason, for the failures
  // While not ready: the first condition that did not hold at the last look
  // ("IPv4 missing on en1"); empty once ready.
  std::string waitingFor;
};

// The first condition of readiness that does not hold, in words; empty when
// every requested address is in force. With nothing requested yet, what
// the plan waits for: `plan` says which targets it takes.
std::string waitingFor(const StartupMACPlan& plan,
                       const std::map<std::string, std::string>& requested,
                       const DeviceNameSet& ipv4RequiredDevices,
                       const std::vector<NetworkInterface>& interfaces);

StartupReport runStartup(const StartupSettings& settings, const StartupEnvironment& environment);

std::string_view outcomeName(StartupReport::Outcome outcome);

// One JSON document: the plan, each change's result, the readiness outcome.
std::string startupJSON(const StartupReport& report);

// A few lines for people.
std::string startupText(const StartupReport& report);

}  // namespace orvane::client
