// SPDX-License-Identifier: Apache-2.0
// The process at the other end of a Unix socket, pinned by a pidfd, and the
// executable it runs, pinned by an open descriptor. Linux-specific; used by
// the peer verifiers of this module.
//
// Two names for two things: a `Peer` is a process under examination, whose
// checks this class runs one by one; an `AdmittedPeer` (peer_verifier.h) is
// the verdict, a peer that passed them all, kept with its connection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "platform/codesign/admission/mount_table.h"

namespace orvane::codesign {

// The start time in a /proc/<pid>/stat text (its 22nd field), or none when
// the text is not one. The command name, the second field, is the process's
// own to choose and may hold spaces and parentheses: fields are counted
// after its last ")".
std::optional<std::uint64_t> startTimeInStat(std::string_view stat);

class Peer {
 public:
  // The connecting process of `connectedSocket`: SO_PEERPIDFD where the
  // kernel has it, else SO_PEERCRED and pidfd_open.
  static Result<Peer> ofSocket(int connectedSocket);

  Peer(Peer&&) noexcept = default;
  Peer& operator=(Peer&&) noexcept = default;

  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }

  // The effective group the kernel recorded at connect (SO_PEERCRED).
  gid_t gid() const { return gid_; }

  // Opens /proc/<pid>/exe: the very file the process runs, whatever its path
  // now. Fails with EACCES-style reasons for a process we may not inspect.
  Status openExecutable();
  bool executableOpenDenied() const { return executableDenied_; }
  int executableDescriptor() const { return exeFd_.get(); }

  // Runs in this process's PID and user namespaces. A process in a PID
  // namespace of its own cannot be told from others there: the namespace's
  // owner may send on any socket with credentials that name it. In a user
  // namespace of its own a process holds CAP_SYS_ADMIN, with which it may
  // re-point its executable link at a file it never ran.
  Status confirmInOurNamespaces() const;

  // What the process's status shows, with no file opened: not traced, and,
  // for a peer that is not root, running as a secure-exec program of
  // `clientGroup` (none: only root passes). Its effective group, now and at
  // connect, is that group and came from a set-group-ID file at exec (real
  // and effective groups differ, so the kernel ran the exec in secure mode
  // and the loader ignored the environment), and it is not dumpable (so its
  // user can neither trace it nor open its memory). Root peers pass.
  Status confirmStatus(std::optional<gid_t> clientGroup) const;

  // Opens the executable as openExecutable() does, but touches the file's
  // own file system only once it is known to be a trusted one: the link is
  // first followed with O_PATH and examined with the kernel's cached
  // attributes (no call into the file system, so no user's FUSE server is
  // asked anything). The file must lie on a file system that this process's
  // mount namespace mounts too (`ours`, its mounts as they are now: see
  // OwnMounts), not a FUSE one served for another user (see
  // checkTrustedMount); be owned by root and writable by nobody else; and,
  // for a peer that is not root, be set-group-ID to `clientGroup`. A file
  // system a user made in a namespace of their own (an overlay, say) can
  // leave the file under it writable while it runs, so the bytes verified
  // need not stay the bytes that run.
  Status openTrustedExecutable(const std::vector<Mount>& ours, std::optional<gid_t> clientGroup);

  // The executable opened above is mapped executable in the process. The
  // link alone is a claim: a process may name a file there that it only
  // opened. Read after the cheap checks: a process can make its list of
  // mappings long.
  Status confirmExecutableMapped() const;

  // Still alive, still under the same pid, not traced, and still running the
  // executable opened above, unchanged since it was opened. The executable
  // is compared through the link with O_PATH and the kernel's cached
  // attributes, so nothing here waits on the file's own file system. A
  // failure names the first check that failed.
  Status confirmUnchanged() const;

  // confirmUnchanged(), and from the same read of the process's status (most
  // of what either check costs) confirmStatus(clientGroup). Admission asks
  // this, and a connection before each request.
  Status confirmUnchangedAndSecure(std::optional<gid_t> clientGroup) const;

  // When the process started, in clock ticks after boot (field 22 of
  // /proc/<pid>/stat), read through the pinned /proc directory: with the
  // pid, what names this process and no later one given the same pid, as
  // the authorization service's process subjects do.
  Result<std::uint64_t> startTime() const;

 private:
  Peer(UniqueFd pidfd, pid_t pid, uid_t uid, gid_t gid);

  Status unchanged(bool checkStatus, std::optional<gid_t> clientGroup) const;
  Status statusIn(std::string_view status, std::optional<gid_t> clientGroup) const;
  Status recordExecutable(UniqueFd fd);

  UniqueFd pidfd_;
  // /proc/<pid>, opened while the pidfd showed the process alive: it names
  // that process for good (reads fail once it has ended), never a later one
  // given the same pid.
  UniqueFd procDir_;
  pid_t pid_ = -1;
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
  UniqueFd exeFd_;  // -1 until openExecutable() succeeds
  dev_t exeDevice_ = 0;
  ino_t exeInode_ = 0;
  std::uint64_t exeMount_ = 0;
  // Any write changes these, so a file changed while no process ran it, and
  // then run again, does not pass for the one that was verified.
  timespec exeChanged_{};
  off_t exeSize_ = 0;
  bool executableDenied_ = false;
};

}  // namespace orvane::codesign
