// The process at the other end of a Unix socket, pinned by a pidfd, and the
// executable it runs, pinned by an open descriptor. Linux-specific; used by
// the peer verifiers of this module.
#pragma once

#include <sys/types.h>

#include <string>
#include <variant>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "platform/codesign/mount_table.h"

namespace orvane::codesign {

class PeerProcess {
 public:
  // The connecting process of `connectedSocket`: SO_PEERPIDFD where the
  // kernel has it, else SO_PEERCRED and pidfd_open.
  static Result<PeerProcess> ofSocket(int connectedSocket);

  PeerProcess(PeerProcess&&) noexcept = default;
  PeerProcess& operator=(PeerProcess&&) noexcept = default;

  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }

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

  // The executable opened above is mapped executable in the process. The
  // link alone is a claim: a process may name a file there that it only
  // opened. Where the process also mapped that file without running it, the
  // namespace rule above is what holds.
  Status confirmExecutableMapped() const;

  // The executable opened above lies on a file system that this process's
  // mount namespace mounts too (`ours`, its mounts as they are now: see
  // OwnMounts), and not on a FUSE one served for another user (see
  // checkTrustedMount). A file system that a user made in a namespace of
  // their own (an overlay, say) can leave the file under it writable while
  // it runs, so the bytes verified need not stay the bytes that run. The
  // same file system under other mount ids, as in the private mount
  // namespace a service manager gives this process, is fine.
  Status confirmExecutableOnOurMounts(const std::vector<Mount>& ours) const;

  // Still alive, still under the same pid, not traced, and still running the
  // executable opened above, unchanged since it was opened. A failure names
  // the first check that failed.
  Status confirmUnchanged() const;

  // confirmUnchanged(), and from the same read of the process's status (most
  // of what either check costs): a peer that is not root runs its executable
  // as a secure-exec program. The file is set-group-ID, the process took its
  // effective group from it at exec (so the kernel ignored the loader's
  // environment there), and it is not dumpable (so its user can neither
  // trace it nor open its memory). Root peers pass: nothing stops root
  // anyway. Admission asks this, and a connection before each request.
  Status confirmUnchangedAndSecure() const;

 private:
  PeerProcess(UniqueFd pidfd, pid_t pid, uid_t uid);

  Status unchanged(bool secureExecutionToo) const;
  Status secureExecutionIn(std::string_view status) const;

  UniqueFd pidfd_;
  // /proc/<pid>, opened while the pidfd showed the process alive: it names
  // that process for good (reads fail once it has ended), never a later one
  // given the same pid.
  UniqueFd procDir_;
  pid_t pid_ = -1;
  uid_t uid_ = static_cast<uid_t>(-1);
  UniqueFd exeFd_;  // -1 until openExecutable() succeeds
  dev_t exeDevice_ = 0;
  ino_t exeInode_ = 0;
  // Any write changes these, so a file changed while no process ran it, and
  // then run again, does not pass for the one that was verified.
  timespec exeChanged_{};
  off_t exeSize_ = 0;
  mode_t exeMode_ = 0;
  gid_t exeGroup_ = 0;
  bool executableDenied_ = false;
};

}  // namespace orvane::codesign
