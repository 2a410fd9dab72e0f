// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/admission/peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/system_failure.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5
#endif

namespace orvane::codesign {
namespace {

// Every byte read from a peer's /proc directory: what a peer can make costly.
std::atomic<std::uint64_t> peerBytesRead{0};

// Direct system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The value of a "Name:\tvalue" line of a /proc status-style text.
std::optional<long long> numericField(std::string_view text, std::string_view name) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) {
        value.remove_prefix(1);
      }
      long long number = 0;
      auto [next, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error != std::errc() || next != value.data() + value.size()) return std::nullopt;
      return number;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// /proc files report a size of 0, so they are read until end of file.
// `directory` is a /proc/<pid> descriptor, or AT_FDCWD for an absolute path.
std::optional<std::string> readProcText(int directory, const std::string& path) {
  UniqueFd fd(openat(directory, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  Result<std::string> text = readToEnd(fd.get(), std::size_t{1} << 20);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// A file of the peer's /proc directory `procDir`, counted in peerBytesRead.
std::optional<std::string> readPeerText(int procDir, const std::string& name) {
  auto text = readProcText(procDir, name);
  if (text) peerBytesRead.fetch_add(text->size(), std::memory_order_relaxed);
  return text;
}

// The pid a pidfd refers to now: -1 once the process has been reaped.
std::optional<long long> pidOfPidfd(int pidfd) {
  auto text = readProcText(AT_FDCWD, "/proc/self/fdinfo/" + std::to_string(pidfd));
  if (!text) return std::nullopt;
  return numericField(*text, "Pid");
}

// The four ids of a "Uid:" or "Gid:" line: real, effective, saved, file system.
std::optional<std::array<long long, 4>> idField(std::string_view text, std::string_view name) {
  const std::string key = "\n" + std::string(name) + ":";
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(at + key.size());
  line = line.substr(0, line.find('\n'));
  std::array<long long, 4> ids{};
  for (long long& id : ids) {
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), id);
    if (error != std::errc()) return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(next - line.data()));
  }
  return ids;
}

// EPERM still proves the process exists; we may only not signal it.
bool isAlive(int pidfd) { return pidfdSendSignal(pidfd, 0) == 0 || errno == EPERM; }

// A namespace as the kernel names it: the device and inode of its nsfs file.
struct NamespaceKey {
  dev_t device;
  ino_t inode;
};

std::optional<NamespaceKey> namespaceAt(int directory, const char* path) {
  struct stat file {};
  if (fstatat(directory, path, &file, 0) != 0) return std::nullopt;
  return NamespaceKey{file.st_dev, file.st_ino};
}

// This process's own namespace `path` (/proc/self/ns/...) as `cached` holds
// it, looked up once; a lookup that failed is made again next time. The
// helper never leaves its PID namespace (no process can) and never changes
// its user namespace: it calls neither unshare nor setns, which the kernel
// would refuse it anyway, as a process of more than one thread.
std::optional<NamespaceKey> ownNamespace(const std::optional<NamespaceKey>& cached,
                                         const char* path) {
  return cached ? cached : namespaceAt(AT_FDCWD, path);
}

std::optional<NamespaceKey> ownPidNamespace() {
  static const std::optional<NamespaceKey> cached = namespaceAt(AT_FDCWD, "/proc/self/ns/pid");
  return ownNamespace(cached, "/proc/self/ns/pid");
}

std::optional<NamespaceKey> ownUserNamespace() {
  static const std::optional<NamespaceKey> cached = namespaceAt(AT_FDCWD, "/proc/self/ns/user");
  return ownNamespace(cached, "/proc/self/ns/user");
}

bool sameNamespace(int directory, const char* leaf, const std::optional<NamespaceKey>& mine) {
  const std::optional<NamespaceKey> theirs = namespaceAt(directory, leaf);
  return mine && theirs && mine->device == theirs->device && mine->inode == theirs->inode;
}

// One line of /proc/<pid>/maps: "start-end perms offset major:minor inode path".
// True when it maps the file (device, inode) with execute permission.
bool mapsExecutable(std::string_view line, dev_t device, ino_t inode) {
  auto field = [&line]() {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::size_t end = line.find(' ');
    std::string_view value = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return value;
  };
  field();  // addresses
  std::string_view permissions = field();
  field();  // offset
  std::string_view deviceText = field();
  std::string_view inodeText = field();
  if (permissions.size() != 4 || permissions[2] != 'x') return false;
  auto number = [](std::string_view text, int base, unsigned long long& value) {
    auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && next == text.data() + text.size() && !text.empty();
  };
  const std::size_t colon = deviceText.find(':');
  unsigned long long majorNumber = 0;
  unsigned long long minorNumber = 0;
  unsigned long long node = 0;
  if (colon == std::string_view::npos || !number(deviceText.substr(0, colon), 16, majorNumber) ||
      !number(deviceText.substr(colon + 1), 16, minorNumber) || !number(inodeText, 10, node)) {
    return false;
  }
  return majorNumber == major(device) && minorNumber == minor(device) && node == inode;
}

// The attributes of the file `fd` refers to as the kernel holds them now,
// without asking its file system (AT_STATX_DONT_SYNC): a FUSE server is not
// called, and neither is the file system beneath an overlay.
std::optional<struct statx> cachedAttributes(int fd) {
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO |
                               STATX_SIZE | STATX_CTIME | STATX_MNT_ID;
  struct statx status {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, kWanted, &status) != 0 ||
      (status.stx_mask & kWanted) != kWanted) {
    return std::nullopt;
  }
  return status;
}

// The executable link of the process whose /proc directory is `directory`,
// followed to the file without opening it on its own file system (O_PATH).
UniqueFd executablePath(int directory) {
  return UniqueFd(openat(directory, "exe", O_PATH | O_CLOEXEC));
}

}  // namespace

namespace detail {
std::uint64_t peerProcBytesRead() { return peerBytesRead.load(std::memory_order_relaxed); }
}  // namespace detail

Peer::Peer(UniqueFd pidfd, pid_t pid, uid_t uid, gid_t gid)
    : pidfd_(std::move(pidfd)), pid_(pid), uid_(uid), gid_(gid) {}

Result<Peer> Peer::ofSocket(int connectedSocket) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return systemFailure("cannot read the peer's credentials");
  }
  if (credentials.pid <= 0) return Failure{"the peer has no process"};

  int pidfd = -1;
  socklen_t pidfdLength = sizeof pidfd;
  if (getsockopt(connectedSocket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &pidfdLength) != 0) {
    if (errno != ENOPROTOOPT) return systemFailure("cannot pin the peer process");
    // Older kernels: the pid may already name another process here; the
    // checks in confirmUnchanged() catch that after the fact.
    pidfd = pidfdOpen(credentials.pid);
    if (pidfd < 0) return systemFailure("cannot pin the peer process");
  }
  Peer process(UniqueFd(pidfd), credentials.pid, credentials.uid, credentials.gid);
  process.procDir_.reset(
      open(("/proc/" + std::to_string(credentials.pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!process.procDir_.valid()) return Failure{"the peer process is gone"};
  // Alive after the directory was opened: the directory is the pinned
  // process's own.
  auto pid = pidOfPidfd(pidfd);
  if (!pid || *pid != credentials.pid || !isAlive(pidfd)) {
    return Failure{"the peer process is gone"};
  }
  return process;
}

Status Peer::openExecutable() {
  UniqueFd fd(openat(procDir_.get(), "exe", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    executableDenied_ = errno == EACCES || errno == EPERM;
    return systemFailure("cannot open the peer's executable");
  }
  return recordExecutable(std::move(fd));
}

Status Peer::recordExecutable(UniqueFd fd) {
  auto status = cachedAttributes(fd.get());
  if (!status) return systemFailure("cannot examine the peer's executable");
  exeFd_ = std::move(fd);
  exeDevice_ = makedev(status->stx_dev_major, status->stx_dev_minor);
  exeInode_ = status->stx_ino;
  exeMount_ = status->stx_mnt_id;
  exeChanged_ = {static_cast<time_t>(status->stx_ctime.tv_sec),
                 static_cast<long>(status->stx_ctime.tv_nsec)};
  exeSize_ = static_cast<off_t>(status->stx_size);
  return {};
}

Status Peer::openTrustedExecutable(const std::vector<Mount>& ours,
                                   std::optional<gid_t> clientGroup) {
  UniqueFd path = executablePath(procDir_.get());
  if (!path.valid()) {
    executableDenied_ = errno == EACCES || errno == EPERM;
    return systemFailure("cannot open the peer's executable");
  }
  auto status = cachedAttributes(path.get());
  if (!status) return systemFailure("cannot examine the peer's executable");
  // Mount ids are unique among live mounts, and the descriptor keeps this one
  // alive, so whichever listing names the id describes this very mount: ours,
  // or, where we run in a private mount namespace (as the service manager
  // starts us), the peer's. A text cut short can only miss it, which refuses.
  const Mount* mount = findMount(ours, status->stx_mnt_id);
  std::vector<Mount> theirs;
  if (mount == nullptr) {
    auto theirText = readPeerText(procDir_.get(), "mountinfo");
    if (!theirText) return systemFailure("cannot read the peer's mounts");
    theirs = parseMountInfo(*theirText);
    mount = findMount(theirs, status->stx_mnt_id);
  }
  if (mount == nullptr) {
    return Failure{"the peer's executable lies on a mount outside its namespace and ours"};
  }
  if (auto trusted = checkTrustedMount(*mount, ours); !trusted) return trusted;
  // Only root may have made or changed the file, and nobody else may change
  // it while it runs.
  const mode_t mode = status->stx_mode;
  if (!S_ISREG(mode) || status->stx_uid != 0 || (mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Failure{"the peer's executable is not owned by root and writable by it alone"};
  }
  if (uid_ != 0 && (!clientGroup || (mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP) ||
                    status->stx_gid != *clientGroup)) {
    return Failure{"the peer's executable is not set-group-ID to the client group"};
  }
  // A file system of ours: now the file may be opened for reading, through
  // the same file the link led to.
  UniqueFd fd(open(("/proc/self/fd/" + std::to_string(path.get())).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return systemFailure("cannot open the peer's executable");
  if (auto recorded = recordExecutable(std::move(fd)); !recorded) return recorded;
  if (exeDevice_ != makedev(status->stx_dev_major, status->stx_dev_minor) ||
      exeInode_ != status->stx_ino) {
    return Failure{"the peer's executable changed while it was opened"};
  }
  return {};
}

Status Peer::confirmInOurNamespaces() const {
  if (!sameNamespace(procDir_.get(), "ns/pid", ownPidNamespace())) {
    return Failure{"the peer does not run in this process's PID namespace"};
  }
  if (!sameNamespace(procDir_.get(), "ns/user", ownUserNamespace())) {
    return Failure{"the peer does not run in this process's user namespace"};
  }
  return {};
}

Status Peer::confirmExecutableMapped() const {
  UniqueFd fd(exeFd_.valid() ? openat(procDir_.get(), "maps", O_RDONLY | O_CLOEXEC) : -1);
  if (!fd.valid()) return systemFailure("cannot read the peer's mappings");
  // Read line by line up to a bound: a process can make its list of mappings
  // long, and the one sought may come late. A list cut short refuses.
  constexpr std::size_t kMaxMapsText = std::size_t{1} << 20;
  std::string pending;
  std::size_t total = 0;
  bool found = false;
  // A read that fails ends the list as its end would: not found, refused.
  (void)readChunks(fd.get(), [&](std::string_view chunk) {
    total += chunk.size();
    peerBytesRead.fetch_add(chunk.size(), std::memory_order_relaxed);
    pending.append(chunk);
    std::size_t start = 0;
    for (std::size_t end; !found && (end = pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
      found = mapsExecutable(std::string_view(pending).substr(start, end - start), exeDevice_,
                             exeInode_);
    }
    pending.erase(0, start);
    return !found && total < kMaxMapsText;
  });
  if (!found) return Failure{"the peer's executable is not mapped executable in it"};
  return {};
}

Status Peer::statusIn(std::string_view status, std::optional<gid_t> clientGroup) const {
  auto uids = idField(status, "Uid");
  auto gids = idField(status, "Gid");
  if (!uids || !gids) return Failure{"cannot read the peer's status"};
  if ((*uids)[0] == 0 && (*uids)[1] == 0) return {};
  if (!clientGroup) return Failure{"the client group is unknown: only root is admitted"};
  // The effective group can only have come from a set-group-ID file at exec:
  // a process may take as effective group only its real or saved one, and
  // only root can make a file set-group-ID to a group nobody is in.
  // Differing from the real group, it made the kernel run the exec in secure
  // mode (AT_SECURE), whatever the process's environment asked of the loader.
  const long long group = *clientGroup;
  const long long real = (*gids)[0];
  const long long effective = (*gids)[1];
  const long long saved = (*gids)[2];
  if (static_cast<long long>(gid_) != group || effective != group || saved != effective ||
      real == effective) {
    return Failure{"the peer does not run as the set-group-ID client"};
  }
  // Not dumpable, so its user may neither trace it nor open its memory. The
  // kernel gives the files of a process that is not dumpable to root (the
  // /proc/<pid> directory itself always shows the process's user), and the
  // lookup here makes it work that out afresh. (A process may make itself
  // undumpable; only the group above proves nothing ran in it before.)
  struct stat file {};
  if (fstatat(procDir_.get(), "status", &file, 0) != 0) {
    return systemFailure("cannot examine the peer");
  }
  if (file.st_uid != 0) return Failure{"the peer is dumpable"};
  return {};
}

Status Peer::confirmStatus(std::optional<gid_t> clientGroup) const {
  auto status = readPeerText(procDir_.get(), "status");
  auto tracer = status ? numericField(*status, "TracerPid") : std::nullopt;
  if (!tracer) return Failure{"cannot read the peer's status"};
  if (*tracer != 0) return Failure{"the peer process is being traced"};
  return statusIn(*status, clientGroup);
}

std::optional<std::uint64_t> startTimeInStat(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // After the name: field 3 (the state) onwards; the start time is field 22.
  constexpr int kFieldsToSkip = 22 - 3;
  for (int field = 0; field <= kFieldsToSkip; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    if (field == kFieldsToSkip) {
      std::uint64_t value = 0;
      const auto [next, error] = std::from_chars(rest.data(), rest.data() + end, value);
      if (error != std::errc() || next != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

Result<std::uint64_t> Peer::startTime() const {
  auto stat = readPeerText(procDir_.get(), "stat");
  if (!stat) return systemFailure("cannot read the peer's start time");
  auto started = startTimeInStat(*stat);
  if (!started) return Failure{"the peer's /proc stat cannot be read"};
  return *started;
}

Status Peer::confirmUnchanged() const { return unchanged(false, std::nullopt); }

Status Peer::confirmUnchangedAndSecure(std::optional<gid_t> clientGroup) const {
  return unchanged(true, clientGroup);
}

Status Peer::unchanged(bool checkStatus, std::optional<gid_t> clientGroup) const {
  // An early answer for a peer that has gone. Reads through procDir_ can
  // only ever reach the pinned process (they fail once it has ended), and the
  // check at the end is what makes them its answers.
  if (!isAlive(pidfd_.get())) return Failure{"the peer process has ended"};
  auto status = readPeerText(procDir_.get(), "status");
  auto tracer = status ? numericField(*status, "TracerPid") : std::nullopt;
  if (!tracer) return Failure{"cannot read the peer's status"};
  if (*tracer != 0) return Failure{"the peer process is being traced"};
  if (checkStatus) {
    if (auto secure = statusIn(*status, clientGroup); !secure) return secure;
  }
  if (exeFd_.valid()) {
    // Never a stat through the link: that would ask the file system the link
    // now leads to, which may be a user's FUSE server that never answers.
    UniqueFd path = executablePath(procDir_.get());
    auto now = path.valid() ? cachedAttributes(path.get()) : std::nullopt;
    if (!now) return systemFailure("cannot examine the peer's executable");
    if (makedev(now->stx_dev_major, now->stx_dev_minor) != exeDevice_ ||
        now->stx_ino != exeInode_ || now->stx_mnt_id != exeMount_) {
      return Failure{"the peer runs another executable"};
    }
    if (now->stx_ctime.tv_sec != exeChanged_.tv_sec ||
        now->stx_ctime.tv_nsec != static_cast<std::uint32_t>(exeChanged_.tv_nsec) ||
        static_cast<off_t>(now->stx_size) != exeSize_) {
      return Failure{"the peer's executable has changed"};
    }
  }
  // The process may have ended during the reads above, and its pid been
  // reused. procDir_ was tied to the pinned process when it was pinned
  // (ofSocket: its pid, then alive after the directory was opened), and
  // reaches no other since; a pidfd still live now, after the reads, makes
  // them that process's answers. (Its pid cannot have changed meanwhile: a
  // process keeps its pid until it is reaped, when the pidfd stops being
  // live, so reading it again here would tell nothing more.)
  if (!isAlive(pidfd_.get())) return Failure{"the peer process has ended"};
  return {};
}

}  // namespace orvane::codesign
