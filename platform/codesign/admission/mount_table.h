// SPDX-License-Identifier: Apache-2.0
// The mounts of a mount namespace as /proc/<pid>/mountinfo lists them, and
// the rule by which admission trusts the file system an executable lies on:
// the bytes verified must stay the bytes that run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/unique_fd.h"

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

// This process's own mounts, parsed once and read again only after the
// kernel reports a change. The kernel marks an open /proc/self/mountinfo
// with POLLPRI after any mount, unmount or remount in the namespace it was
// opened in, propagated ones included, and a poll takes the mark away. So
// each call polls that descriptor (no waiting) and rereads through it when
// marked, both under one lock: a second caller cannot take a mark from the
// first and use the old table. The table returned is never older than the
// last change finished before the call, as a fresh read would be. The
// process must not change its mount namespace: the descriptor watches the
// one it was opened in.
class OwnMounts {
 public:
  using Table = std::shared_ptr<const std::vector<Mount>>;

  // The mounts as they are now. Text beyond 1 MiB is left unread, which can
  // only leave mounts out.
  Result<Table> current() EXCLUDES(mutex_);

 private:
  Status reread() REQUIRES(mutex_);
  // Drops the descriptor and the table, so the next call reads afresh.
  Failure forget(std::string_view why) REQUIRES(mutex_);

  Mutex mutex_;
  // Invalid until read, or after a failed read.
  UniqueFd mountInfo_ GUARDED_BY(mutex_);
  Table table_ GUARDED_BY(mutex_);
};

}  // namespace orvane::codesign
