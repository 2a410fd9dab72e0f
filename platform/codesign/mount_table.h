// The mounts of a mount namespace as /proc/<pid>/mountinfo lists them, and
// the rule by which admission trusts the file system an executable lies on:
// the bytes verified must stay the bytes that run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"

namespace orvane::codesign {

struct Mount {
  std::uint64_t id = 0;
  // The device of the mounted file system (its superblock), shared by every
  // mount of it in every namespace; a new file system gets a new one.
  unsigned major = 0;
  unsigned minor = 0;
  std::string fileSystemType;
  std::string superOptions;
};

// One Mount per line that reads as a mountinfo line; others are left out.
std::vector<Mount> parseMountInfo(std::string_view text);

const Mount* findMount(const std::vector<Mount>& mounts, std::uint64_t id);

// Code on `mount` may be admitted when `ours` (the admitting process's own
// mounts) has a mount of the same file system, and it is not a FUSE file
// system served for a user other than root. A file system that a user made
// in a namespace of their own (an overlay over files they can write, a
// tmpfs, a FUSE) exists in no namespace of ours; a FUSE mounted for a user
// through the set-user-ID fusermount does, but its server, the user's own
// process, chooses the bytes of every read. Mount ids alone would not do:
// a private mount namespace (the service manager's protections) has copies
// of the same mounts under other ids.
Status checkTrustedMount(const Mount& mount, const std::vector<Mount>& ours);

}  // namespace orvane::codesign
