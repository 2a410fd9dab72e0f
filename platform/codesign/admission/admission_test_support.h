// SPDX-License-Identifier: Apache-2.0
// Test support for the admission tests: a child process in a mount namespace
// of its own, and how much admission has read of peers' /proc files.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace orvane::codesign::detail {

// Every byte this process has read from a peer's /proc/<pid> files (status,
// mountinfo, maps), which a peer can make long; defined in admission/peer.cc.
std::uint64_t peerProcBytesRead();

}  // namespace orvane::codesign::detail

namespace orvane::codesign::test {

// Runs `body` in a child process, in a mount namespace of its own whose
// mounts propagate nowhere, so the mounts it makes never reach the machine
// and vanish with it. Returns what `body` returned ("" for success) or why
// it could not run (needs root). Assertions of gtest do not cross the fork:
// `body` reports in its text.
inline std::string inPrivateMountNamespace(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string answer;
    if (unshare(CLONE_NEWNS) != 0) {
      answer = std::string("cannot make a mount namespace (run as root): ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      answer = std::string("cannot make the mounts private: ") + std::strerror(errno);
    } else {
      answer = body();
    }
    std::size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = write(pipeFds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    return std::string("fork: ") + std::strerror(errno);
  }
  std::string answer;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    answer += " (the child did not end normally)";
  }
  return answer;
}

}  // namespace orvane::codesign::test
