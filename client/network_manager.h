// SPDX-License-Identifier: Apache-2.0
// NetworkManager around an address change. A change made while a port is
// connected leaves the network with the old address: NetworkManager's DHCP
// client renews the old address's lease, and the new address then asks for
// the old IP. So, where NetworkManager has a connection up on the port, the
// client takes the port down through NetworkManager before the change and
// brings the same profile up after it, so that the network hears the new
// address from its first packet. A profile that sets an address of its own
// would replace ours at that activation: then nothing is reconnected and
// the user is told how to keep the address.
//
// The client does this as its user, through nmcli and so through
// NetworkManager's own authorization; the helper is not involved.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/network_manager_answers.h"

namespace orvane::client {

struct NmcliOutcome {
  int status = -1;  // nmcli's exit status; -1: it did not run or was stopped
  std::string output;
  std::string error;  // standard error, or why nmcli did not run
};

// Runs nmcli with these arguments (after the program name).
using NmcliRunner = std::function<NmcliOutcome(const std::vector<std::string>& arguments)>;

// nmcli at its installed path, with an argument vector (no shell), an
// environment of its own, standard input from /dev/null, the caller's real
// group in place of the set-group-ID one, and no other descriptor; stopped
// after `deadline`.
NmcliOutcome runNmcli(const std::vector<std::string>& arguments,
                      std::chrono::milliseconds deadline);

// What was found and done before the change.
struct PortConnection {
  enum class State {
    unmanaged,           // nothing manages the port, or NetworkManager does not run
    notConnected,        // managed, nothing connected: the next connection uses the new address
    declined,            // connected, and the user asked not to reconnect
    profileOverrides,    // connected with a profile that sets its own address: left alone
    deactivated,         // connected, taken down for the change
    deactivationFailed,  // connected, and NetworkManager did not take it down
  };
  State state = State::unmanaged;
  std::string device;      // en1
  std::string kernelName;  // enp3s0
  ManagedDevice managed;
  std::optional<Profile> profile;
  std::optional<OverridingSetting> overriding;
  std::string failure;  // nmcli's words, for deactivationFailed
};

// Asks NetworkManager about the port and, when a connection is up and
// `reconnect` holds and its profile keeps the address, takes it down.
PortConnection prepareForChange(const NmcliRunner& nmcli, const std::string& device,
                                const std::string& kernelName, bool reconnect);

// One line for the user.
struct NetworkNote {
  bool warning = false;  // something to act on, or that did not go as meant
  std::string text;
};

// Brings a connection taken down back up, whether or not the change went
// through, and says what the network sees. `holdsIPv4`: after the change
// the port is up with an IPv4 address, as the helper read it (a lease
// that may be the old address's).
std::vector<NetworkNote> finishAfterChange(const NmcliRunner& nmcli, const PortConnection& port,
                                           bool changed, bool holdsIPv4);

}  // namespace orvane::client
