// SPDX-License-Identifier: Apache-2.0
#include "command/run_command.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/io.h"
#include "base/system_failure.h"
#include "base/unique_fd.h"
#include "text/utf8.h"

extern char** environ;

namespace orvane {
namespace {

std::optional<ToolIdentity> toolIdentity;

CommandResult launchFailure(const std::string& path, std::string_view reason) {
  return CommandResult{-1, path + ": " + std::string(reason)};
}

// Moves a descriptor that landed on 0, 1 or 2 (the caller's own standard
// streams were closed) above them, so that redirecting the tool's standard
// output and error cannot overwrite or keep open the wrong end.
int moveAboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// In the child, before the exec: becomes the tool user and keeps only the
// tool's capabilities, as ambient ones, so that they survive the exec of a
// file that has none. Raw system calls only: glibc's setgroups, setresgid
// and setresuid change every thread of the process (by signalling the
// others), and this child shares the helper's memory and threads' state
// until the exec; the raw calls change this task alone. Returns 0, or -1
// with errno set.
int becomeToolUser(const ToolIdentity& tool) {
  // Changing the user from root would otherwise clear the permitted set.
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::syscall(SYS_setgroups, 0, nullptr) != 0 ||
      ::syscall(SYS_setresgid, tool.gid, tool.gid, tool.gid) != 0 ||
      ::syscall(SYS_setresuid, tool.uid, tool.uid, tool.uid) != 0) {
    return -1;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
    const auto part = static_cast<std::uint32_t>(tool.capabilities >> (32 * i));
    data[i].effective = data[i].permitted = data[i].inheritable = part;
  }
  if (::syscall(SYS_capset, &header, data) != 0) return -1;
  for (int capability = 0; capability < 64; ++capability) {
    if ((tool.capabilities >> capability & 1) == 0) continue;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) return -1;
  }
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

// Starts `path` as every tool must start: standard output and error both on
// `outputFd`, descriptors from 3 up closed (also those another thread opened
// without close-on-exec), no blocked signals, SIGPIPE and every caught
// signal at the default action, the helper's environment, as `tool` when
// given (see becomeToolUser). Returns the
// child's pid, or minus the errno of what failed (the exec included).
//
// vfork rather than posix_spawn, for the same steps in less time: glibc's
// posix_spawn maps a stack for the child and unmaps it afterwards, and an
// unmap in a process with several threads interrupts the other processors
// to flush their address caches; with vfork the child borrows this
// thread's stack while the thread waits for the exec, so a tool start costs
// neither the mapping nor the flush. Like posix_spawn, the child only makes
// system calls: it shares the helper's memory until the exec.
pid_t startTool(const char* path, char* const argv[], int outputFd, const ToolIdentity* tool) {
  // All signals stay blocked from before the fork until the child has set
  // the actions it inherited to their defaults: a handler of the helper's
  // must never run in the child, on the helper's memory.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  volatile int childError = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    struct sigaction action {};
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      if (::sigaction(sig, nullptr, &action) != 0) continue;
      const bool caught = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
      if (!caught && !(sig == SIGPIPE && action.sa_handler == SIG_IGN)) continue;
      action = {};
      action.sa_handler = SIG_DFL;
      ::sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    if (::dup2(outputFd, STDOUT_FILENO) < 0 || ::dup2(outputFd, STDERR_FILENO) < 0 ||
        ::close_range(STDERR_FILENO + 1, ~0U, 0) != 0 ||
        ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0 ||
        (tool != nullptr && becomeToolUser(*tool) != 0)) {
      childError = errno;
      ::_exit(127);
    }
    ::execve(path, argv, environ);
    childError = errno;
    ::_exit(127);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return -forkError;
  // The child has exec'd or ended when vfork returns here.
  if (childError != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -childError;
  }
  return pid;
}

std::int32_t waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

}  // namespace

CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments) {
  // Without a leading "/" the path would be looked up relative to the
  // helper's working directory.
  if (path.empty() || path.front() != '/') {
    return launchFailure(path, "The executable path is not absolute");
  }

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return launchFailure(path, describeError(errno));
  UniqueFd readEnd(moveAboveStandardStreams(ends[0]));
  UniqueFd writeEnd(moveAboveStandardStreams(ends[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0) return launchFailure(path, describeError(errno));

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // A missing or unexecutable tool surfaces here with the exec's errno.
  const pid_t pid =
      startTool(path.c_str(), argv.data(), writeEnd.get(), toolIdentity ? &*toolIdentity : nullptr);
  if (pid < 0) return launchFailure(path, describeError(-pid));
  // Only the tool may hold the writing end, or reading would never see the end.
  writeEnd.reset();

  // Whatever the tool wrote up to its end, or up to a read that failed.
  std::string bytes;
  (void)readChunks(readEnd.get(), [&](std::string_view chunk) {
    bytes.append(chunk);
    return true;
  });
  readEnd.reset();
  const std::int32_t status = waitForExit(pid);
  return CommandResult{status, text::decodeUTF8Repairing(bytes)};
}

void runToolsAs(std::optional<ToolIdentity> identity) { toolIdentity = identity; }

}  // namespace orvane
