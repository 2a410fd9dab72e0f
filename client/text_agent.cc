// SPDX-License-Identifier: Apache-2.0
#include "client/text_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "base/io.h"
#include "base/unique_fd.h"

namespace orvane::client {
namespace {

constexpr const char* kTextAgent = "/usr/bin/pkttyagent";
// How long registering may take before the request goes ahead without it.
constexpr int kRegistrationMilliseconds = 5000;
// The descriptor the agent closes once it is registered.
constexpr int kNotifyFd = 3;

}  // namespace

TextAgent TextAgent::startForTerminal() {
  if (::getuid() == 0 || ::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
    return TextAgent(-1);
  }
  if (::access(kTextAgent, X_OK) != 0) return TextAgent(-1);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return TextAgent(-1);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  const std::string process = std::to_string(::getpid());
  const std::string notify = std::to_string(kNotifyFd);
  const char* const argv[] = {"pkttyagent",  "--process",    process.c_str(), "--fallback",
                              "--notify-fd", notify.c_str(), nullptr};
  const char* const envp[] = {"PATH=/usr/bin:/bin", nullptr};
  const gid_t group = ::getgid();
  const pid_t pid = ::fork();
  if (pid < 0) return TextAgent(-1);
  if (pid == 0) {
    // Only async-signal-safe calls from here. The agent runs as its user
    // alone: the client group stays with the client.
    if (::setresgid(group, group, group) != 0) ::_exit(127);
    if (writeEnd.get() == kNotifyFd) {
      if (::fcntl(kNotifyFd, F_SETFD, 0) != 0) ::_exit(127);
    } else if (::dup2(writeEnd.get(), kNotifyFd) != kNotifyFd) {
      ::_exit(127);
    }
    ::execve(kTextAgent, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  writeEnd.reset();
  // The agent closes its end once registered, or by ending.
  (void)waitForEvents(readEnd.get(), POLLIN, std::chrono::milliseconds(kRegistrationMilliseconds));
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return TextAgent(-1);
  return TextAgent(pid);
}

TextAgent::TextAgent(TextAgent&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

TextAgent::~TextAgent() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  (void)retryInterrupted([&] { return ::waitpid(pid_, &status, 0); });
}

}  // namespace orvane::client
