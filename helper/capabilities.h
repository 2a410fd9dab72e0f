// The root capabilities the helper keeps for the rest of its life, and the
// one call at start-up that gives up every other. The tools the
// helper runs are executed by root and so receive the bounding set: they
// inherit exactly the kept set too.
#pragma once

#include <vector>

#include "base/status.h"

namespace orvane {

// CAP_NET_ADMIN: the address change tool sets a link's hardware address.
// CAP_SYS_PTRACE: admission reads another user's /proc/<pid>/exe, its
//   namespaces and mounts, also of the set-group-ID client, which is not
//   dumpable; only a ptrace-capable reader may.
// Everything else (file access across owners, setting ids, mounting, ...)
// the helper and its tools never need.
std::vector<int> keptCapabilities();

// Limits the effective, permitted and bounding sets to keptCapabilities()
// and clears the inheritable and ambient sets. Done, or a failure that names
// what could not be dropped; the helper must not serve then.
Status keepOnlyNeededCapabilities();

}  // namespace orvane
