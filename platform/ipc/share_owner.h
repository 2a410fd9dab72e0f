// SPDX-License-Identifier: Apache-2.0
// Whose share of the helper's connections a peer counts against, so that the
// ids a user maps in user namespaces of their own count as that user's.
#pragma once

#include <sys/types.h>

namespace orvane::ipc {

// Its own user where the peer `pid` runs in this process's user namespace,
// else the user who owns the outermost user namespace it runs in below ours.
// A namespace root made (a container's) counts by the peer's own id, never
// as root's. Root is root; a peer whose namespaces cannot be read counts as
// its own user. Reads /proc/<pid>/ns only.
uid_t shareOwnerOf(pid_t pid, uid_t uid);

}  // namespace orvane::ipc
