// SPDX-License-Identifier: Apache-2.0
// Whose share a peer counts against: every id a user maps in a user
// namespace of their own counts as that user. Needs root, to map subordinate
// ids as newuidmap does.
#include "platform/ipc/share_owner.h"

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::ipc {
namespace {

constexpr uid_t kUser = 65534;  // nobody, the namespaces' owner
constexpr uid_t kFirstSubordinate = 100000;
constexpr int kIds = 5;

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

// Processes of one user: one per subordinate id in a user namespace the
// user owns, and one more in a namespace nested below it. Killed with it.
class SubordinateIds {
 public:
  SubordinateIds() {
    int entered[2];
    int mapped[2];
    int pids[2];
    if (::pipe(entered) != 0 || ::pipe(mapped) != 0 || ::pipe(pids) != 0) return;
    owner_ = ::fork();
    if (owner_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) _exit(1);
      ::prctl(PR_SET_DUMPABLE, 1);
      char byte = 0;
      if (::unshare(CLONE_NEWUSER) != 0 || ::write(entered[1], &byte, 1) != 1 ||
          ::read(mapped[0], &byte, 1) != 1) {
        _exit(1);
      }
      // Ids 1..kIds of the namespace; the last one enters a namespace of
      // its own below.
      for (uid_t id = 1; id <= kIds; ++id) {
        if (::fork() == 0) {
          if (::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) _exit(1);
          if (id == kIds && ::unshare(CLONE_NEWUSER) != 0) _exit(1);
          const pid_t self = ::getpid();
          (void)!::write(pids[1], &self, sizeof self);
          for (;;) ::pause();
        }
      }
      for (;;) ::pause();
    }
    // Only the child writes these and reads that: with the other ends closed
    // here, a child that failed reads as an end of file, not as a wait.
    ::close(entered[1]);
    ::close(mapped[0]);
    ::close(pids[1]);
    char byte = 0;
    if (owner_ < 0 || ::read(entered[0], &byte, 1) != 1) return;
    const std::string map = "0 " + std::to_string(kUser) + " 1\n1 " +
                            std::to_string(kFirstSubordinate) + " " + std::to_string(kIds) + "\n";
    const std::string proc = "/proc/" + std::to_string(owner_);
    if (!writeText(proc + "/uid_map", map) || !writeText(proc + "/gid_map", map) ||
        ::write(mapped[1], &byte, 1) != 1) {
      return;
    }
    for (int i = 0; i < kIds; ++i) {
      pid_t pid = 0;
      if (::read(pids[0], &pid, sizeof pid) != sizeof pid) return;
      members_.push_back(pid);
    }
  }
  ~SubordinateIds() {
    for (pid_t pid : members_) ::kill(pid, SIGKILL);
    if (owner_ > 0) {
      ::kill(owner_, SIGKILL);
      ::waitpid(owner_, nullptr, 0);
    }
  }

  // Each with its kernel user id (as SO_PEERCRED gives it here); which is
  // which does not matter to the answer.
  const std::vector<pid_t>& members() const { return members_; }

 private:
  pid_t owner_ = -1;
  std::vector<pid_t> members_;
};

uid_t kernelUidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
  }
  return static_cast<uid_t>(-1);
}

TEST(ShareOwner, EveryIdAUserMapsCountsAsThatUser) {
  ASSERT_EQ(::geteuid(), 0u) << "mapping subordinate ids needs root";
  SubordinateIds user;
  ASSERT_EQ(user.members().size(), static_cast<std::size_t>(kIds));
  std::vector<uid_t> seen;
  for (pid_t pid : user.members()) {
    const uid_t uid = kernelUidOf(pid);
    seen.push_back(uid);
    EXPECT_GE(uid, kFirstSubordinate);
    EXPECT_EQ(shareOwnerOf(pid, uid), kUser) << "id " << uid;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "five different ids";
}

TEST(ShareOwner, APeerInOurNamespaceIsItsOwnUserAndRootIsRoot) {
  EXPECT_EQ(shareOwnerOf(::getpid(), 1234), 1234u);
  EXPECT_EQ(shareOwnerOf(::getpid(), 0), 0u);
  // One whose namespaces cannot be read (gone) counts as its own user.
  EXPECT_EQ(shareOwnerOf(0x3fffffff, 4321), 4321u);
}

}  // namespace
}  // namespace orvane::ipc
