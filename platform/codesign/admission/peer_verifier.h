// SPDX-License-Identifier: Apache-2.0
// Admission of the process at the other end of an accepted socket: the
// interface the IPC connection asks before it reads any message, and again
// before every message it serves.
//
// A platform seam: the IPC layer knows only these two interfaces and the
// parsed requirement it passes on. A macOS build implements them on the
// Security framework's code-signing checks (docs/architecture.md) and drops
// the signature code of this folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "base/status.h"
#include "platform/codesign/requirement/requirement.h"

namespace orvane::codesign {

// What the kernel recorded of the peer when it connected (SO_PEERCRED), in
// this process's namespaces: its pid then, its effective user and group.
// The peer cannot forge them, and reading them costs one system call.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// The identity of an admitted peer, kept with its connection.
class AdmittedPeer {
 public:
  virtual ~AdmittedPeer() = default;
  // Still the same process running the same admitted code? Checked before
  // each message is served; a failure closes the connection.
  virtual Status recheck() = 0;
  // The admitted process. Only bytes it sent itself are served: a socket can
  // be shared with, or handed to, a process that was never checked.
  virtual pid_t processId() const = 0;
  // Its effective user at connect, which the kernel recorded (SO_PEERCRED).
  virtual uid_t userId() const = 0;
  // When it started, in clock ticks after boot, read at admission: with the
  // pid, it names this process and none that later has the same pid.
  virtual std::uint64_t startTime() const = 0;
};

class PeerVerifier {
 public:
  virtual ~PeerVerifier() = default;
  // The first check, on the kernel's credentials alone: a peer that fails it
  // is refused at once, before anything of it is read or opened and before
  // it takes a place among the connections served.
  virtual bool considers(const PeerCredentials& credentials) const = 0;
  // Checks the peer of `connectedSocket` against `requirement`, read once
  // where the program starts (a text that cannot be read never gets this
  // far). A refusal's reason is for the helper's own diagnostics, never sent
  // to the peer in detail.
  virtual Result<std::unique_ptr<AdmittedPeer>> admit(int connectedSocket,
                                                      const Requirement& requirement) = 0;
};

}  // namespace orvane::codesign
