// SPDX-License-Identifier: Apache-2.0
#include "command/run_command.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/io.h"
#include "base/system_failure.h"
#include "base/unique_fd.h"
#include "text/utf8.h"

extern char** environ;

namespace orvane {
namespace {

std::optional<ToolIdentity> toolIdentity;
// Set once before any tool runs (resetSignalsInTools); only read afterwards,
// the child included.
std::optional<std::vector<int>> changedSignals;

CommandResult launchFailure(const std::string& path, std::string_view reason) {
  return CommandResult{-1, path + ": " + std::string(reason)};
}

// "10 s", "250 ms".
std::string describeDuration(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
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
// without close-on-exec), leading a process group of its own, no blocked
// signals, the signals the helper `changed` (else SIGPIPE and every caught
// one) at the default action, the helper's environment, as `tool` when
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
pid_t startTool(const char* path, char* const argv[], int outputFd, const ToolIdentity* tool,
                const std::vector<int>* changed) {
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
    if (changed != nullptr) {
      action.sa_handler = SIG_DFL;
      for (const int sig : *changed) ::sigaction(sig, &action, nullptr);
    } else {
      for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        if (::sigaction(sig, nullptr, &action) != 0) continue;
        const bool caught = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
        if (!caught && !(sig == SIGPIPE && action.sa_handler == SIG_IGN)) continue;
        action = {};
        action.sa_handler = SIG_DFL;
        ::sigaction(sig, &action, nullptr);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    // A group of its own, so that a tool past its limits is killed with all
    // it started, and a signal to the helper's group never reaches it.
    if (::setpgid(0, 0) != 0 || ::dup2(outputFd, STDOUT_FILENO) < 0 ||
        ::dup2(outputFd, STDERR_FILENO) < 0 || ::close_range(STDERR_FILENO + 1, ~0U, 0) != 0 ||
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
    (void)retryInterrupted([&] { return ::waitpid(pid, &status, 0); });
    return -childError;
  }
  return pid;
}

// Reaps `pid`: its exit status, or the signal that ended it.
struct Ending {
  int exitStatus = -1;  // when it exited
  int signal = 0;       // when a signal ended it
};

Ending reap(pid_t pid) {
  int status = 0;
  if (retryInterrupted([&] { return ::waitpid(pid, &status, 0); }) < 0) return {};
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
  return {};
}

// Kills the tool and everything in its process group, then reaps it. The
// group cannot be another's meanwhile: its leader is not reaped yet.
void killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left its group
  (void)reap(pid);
}

std::string signalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  if (abbreviation == nullptr) return "number " + std::to_string(signal);
  return std::string("SIG") + abbreviation;
}

using Clock = std::chrono::steady_clock;

// Waits for `fd` to be readable until `deadline`: false when it passed.
bool readableBefore(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  Result<short, SystemError> events = waitForEvents(fd, POLLIN, left);
  return !events || events.value() != 0;  // a failed wait: let the read report it
}

// Why a tool's run was cut short.
enum class Cut { none, deadline, output };

}  // namespace

CommandResult runCommandWithin(const std::string& path, const std::vector<std::string>& arguments,
                               const ToolLimits& limits) {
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
      startTool(path.c_str(), argv.data(), writeEnd.get(), toolIdentity ? &*toolIdentity : nullptr,
                changedSignals ? &*changedSignals : nullptr);
  if (pid < 0) return launchFailure(path, describeError(-pid));
  // Only the tool may hold the writing end, or reading would never see the end.
  writeEnd.reset();
  // Its end, seen without blocking: a tool that closes its output and
  // stays, or leaves a child holding the output, still meets the deadline.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  // Whatever the tool wrote up to its end, or up to a read that failed.
  const Clock::time_point deadline = Clock::now() + limits.deadline;
  std::string bytes;
  Cut cut = Cut::none;
  char buffer[16 * 1024];
  for (;;) {
    if (!readableBefore(readEnd.get(), deadline)) {
      cut = Cut::deadline;
      break;
    }
    const ssize_t n = readRetrying(readEnd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > limits.outputLimit - bytes.size()) {
      cut = Cut::output;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  readEnd.reset();
  if (cut == Cut::none && exited.get() >= 0 && !readableBefore(exited.get(), deadline)) {
    cut = Cut::deadline;
  }
  switch (cut) {
    case Cut::deadline:
      killAndReap(pid);
      return launchFailure(path, "timed out after " + describeDuration(limits.deadline));
    case Cut::output:
      killAndReap(pid);
      return launchFailure(path,
                           "wrote more than " + std::to_string(limits.outputLimit) + " bytes");
    case Cut::none:
      break;
  }
  const Ending ending = reap(pid);
  if (ending.signal != 0)
    return launchFailure(path, "killed by signal " + signalName(ending.signal));
  if (ending.exitStatus < 0) return launchFailure(path, "its end could not be read");
  return CommandResult{ending.exitStatus, text::decodeUTF8Repairing(bytes)};
}

ToolLimits buildToolLimits() {
  return ToolLimits{std::chrono::seconds(ORVANE_TOOL_DEADLINE_SECONDS), ORVANE_TOOL_OUTPUT_LIMIT};
}

CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments) {
  return runCommandWithin(path, arguments, buildToolLimits());
}

void runToolsAs(std::optional<ToolIdentity> identity) { toolIdentity = identity; }

void resetSignalsInTools(std::optional<std::vector<int>> signals) {
  changedSignals = std::move(signals);
}

}  // namespace orvane
