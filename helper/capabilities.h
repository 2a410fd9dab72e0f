// SPDX-License-Identifier: Apache-2.0
// The root capabilities the helper keeps for the rest of its life, and the
// one call at start-up that gives up every other. The tools the helper runs
// are started as the tool user with only what they need, and its bounding
// set holds no more than that: the kernel, not the helper alone, then keeps
// the rest from them.
#pragma once

#include <vector>

#include "base/status.h"

namespace orvane {

// CAP_NET_ADMIN: the address change tool sets a link's hardware address.
// CAP_SYS_PTRACE: admission opens another user's /proc/<pid>/exe and reads
//   its namespaces, mounts and mappings, of the set-group-ID client, which
//   is not dumpable; the kernel lets only a ptrace-capable reader do that.
//   The credentials the kernel gives at connect say which group the peer
//   has, never which file it runs, so admission still needs it.
// CAP_SETUID, CAP_SETGID: each tool is started as the tool user, not root
//   (see runToolsAs); changing a process's user to another takes them.
// CAP_KILL: a tool past its deadline or output cap is killed, and it runs
//   as the tool user, whom root may not signal without it.
// Everything else (file access across owners, mounting, ...) the helper and
// its tools never need.
std::vector<int> keptCapabilities();

// What the tools may have: CAP_NET_ADMIN. A root process with
// CAP_SYS_PTRACE may open any process's memory for writing (pid 1's
// included), so a fault in a tool would be all of root's; the tools are
// not root either.
std::vector<int> toolCapabilities();

// Limits the effective and permitted sets to keptCapabilities() and the
// bounding set to toolCapabilities(), and clears the inheritable and
// ambient sets. Dropping from the bounding set takes CAP_SETPCAP, which is
// given up with the rest. Done, or a failure that names what could not be
// dropped; the helper must not serve then.
Status keepOnlyNeededCapabilities();

}  // namespace orvane
