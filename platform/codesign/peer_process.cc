#include "platform/codesign/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/codesign/file_bytes.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5
#endif

namespace orvane::codesign {
namespace {

// Direct system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

Failure systemFailure(const std::string& what) {
  return Failure{what + ": " + std::strerror(errno)};
}

std::string procPath(pid_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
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
std::optional<std::string> readProcText(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < 1024 * 1024) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The pid a pidfd refers to now: -1 once the process has been reaped.
std::optional<long long> pidOfPidfd(int pidfd) {
  auto text = readProcText("/proc/self/fdinfo/" + std::to_string(pidfd));
  if (!text) return std::nullopt;
  return numericField(*text, "Pid");
}

// EPERM still proves the process exists; we may only not signal it.
bool isAlive(int pidfd) { return pidfdSendSignal(pidfd, 0) == 0 || errno == EPERM; }

}  // namespace

PeerProcess::PeerProcess(UniqueFd pidfd, pid_t pid, uid_t uid)
    : pidfd_(std::move(pidfd)), pid_(pid), uid_(uid) {}

Result<PeerProcess> PeerProcess::ofSocket(int connectedSocket) {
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
  PeerProcess process(UniqueFd(pidfd), credentials.pid, credentials.uid);
  auto pid = pidOfPidfd(process.pidfd_.get());
  if (!pid || *pid != credentials.pid) return Failure{"the peer process is gone"};
  return process;
}

Result<std::monostate> PeerProcess::openExecutable() {
  const std::string path = procPath(pid_, "exe");
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    executableDenied_ = errno == EACCES || errno == EPERM;
    return systemFailure("cannot open the peer's executable");
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return systemFailure("cannot examine the peer's executable");
  exeFd_ = std::move(fd);
  exeDevice_ = status.st_dev;
  exeInode_ = status.st_ino;
  exeChanged_ = status.st_ctim;
  exeSize_ = status.st_size;
  return std::monostate{};
}

Result<std::monostate> PeerProcess::confirmInOurPidNamespace() const {
  struct stat ours {};
  struct stat theirs {};
  if (stat("/proc/self/ns/pid", &ours) != 0 ||
      stat(procPath(pid_, "ns/pid").c_str(), &theirs) != 0) {
    return systemFailure("cannot examine the peer's PID namespace");
  }
  if (ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino) {
    return Failure{"the peer runs in another PID namespace"};
  }
  return std::monostate{};
}

Result<std::monostate> PeerProcess::confirmExecutableOnOurMounts() const {
  struct statx status {};
  if (!exeFd_.valid() || statx(exeFd_.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
      (status.stx_mask & STATX_MNT_ID) == 0) {
    return Failure{"cannot tell which mount the peer's executable lies on"};
  }
  // Mount ids are unique among live mounts, and the descriptor keeps this one
  // alive; a text cut short can only miss it, which refuses.
  auto mounts = readProcText("/proc/self/mountinfo");
  if (!mounts) return systemFailure("cannot read this process's mounts");
  std::string_view text = *mounts;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    unsigned long long id = 0;
    auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), id);
    if (error == std::errc() && next != line.data() + line.size() && *next == ' ' &&
        id == status.stx_mnt_id) {
      return std::monostate{};
    }
  }
  return Failure{"the peer's executable lies on a mount outside this process's namespace"};
}

Result<std::monostate> PeerProcess::confirmUnchanged() const {
  if (!isAlive(pidfd_.get())) return Failure{"the peer process has ended"};
  auto pid = pidOfPidfd(pidfd_.get());
  if (!pid || *pid != pid_) return Failure{"the peer process has ended"};
  // From here /proc/<pid> is the pinned process: it is alive, so its pid has
  // not been given to another.
  auto status = readProcText(procPath(pid_, "status"));
  auto tracer = status ? numericField(*status, "TracerPid") : std::nullopt;
  if (!tracer) return Failure{"cannot read the peer's status"};
  if (*tracer != 0) return Failure{"the peer process is being traced"};
  if (exeFd_.valid()) {
    struct stat now {};
    if (stat(procPath(pid_, "exe").c_str(), &now) != 0) {
      return systemFailure("cannot examine the peer's executable");
    }
    if (now.st_dev != exeDevice_ || now.st_ino != exeInode_) {
      return Failure{"the peer runs another executable"};
    }
    if (now.st_ctim.tv_sec != exeChanged_.tv_sec || now.st_ctim.tv_nsec != exeChanged_.tv_nsec ||
        now.st_size != exeSize_) {
      return Failure{"the peer's executable has changed"};
    }
  }
  // The process may have ended during the reads above, and its pid been
  // reused; only a live pidfd with the same pid makes them its answers.
  if (!isAlive(pidfd_.get())) return Failure{"the peer process has ended"};
  pid = pidOfPidfd(pidfd_.get());
  if (!pid || *pid != pid_) return Failure{"the peer process has ended"};
  return std::monostate{};
}

}  // namespace orvane::codesign
