// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/share_owner.h"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace orvane::ipc {
namespace {

std::optional<struct stat> ownUserNamespaceAt(const char* path) {
  struct stat ours {};
  if (stat(path, &ours) != 0) return std::nullopt;
  return ours;
}

// This process's user namespace, looked up once (again next time if that
// failed): a process of more than one thread, as the listener's is, cannot
// enter another, and the helper calls neither unshare nor setns.
std::optional<struct stat> ownUserNamespace() {
  static const std::optional<struct stat> cached = ownUserNamespaceAt("/proc/self/ns/user");
  return cached ? cached : ownUserNamespaceAt("/proc/self/ns/user");
}

}  // namespace

uid_t shareOwnerOf(pid_t pid, uid_t uid) {
  if (uid == 0) return 0;
  UniqueFd space(open(("/proc/" + std::to_string(pid) + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC));
  const std::optional<struct stat> own = ownUserNamespace();
  struct stat theirs {};
  if (!space.valid() || !own || fstat(space.get(), &theirs) != 0) return uid;
  const struct stat& ours = *own;
  // A chain of namespaces is at most 32 deep.
  for (int depth = 0; depth < 33; ++depth) {
    if (theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) return uid;
    UniqueFd parent(ioctl(space.get(), NS_GET_PARENT));
    struct stat above {};
    if (!parent.valid() || fstat(parent.get(), &above) != 0) return uid;
    if (above.st_dev == ours.st_dev && above.st_ino == ours.st_ino) {
      uid_t owner = 0;
      return ioctl(space.get(), NS_GET_OWNER_UID, &owner) == 0 && owner != 0 ? owner : uid;
    }
    space = std::move(parent);
    theirs = above;
  }
  return uid;
}

}  // namespace orvane::ipc
