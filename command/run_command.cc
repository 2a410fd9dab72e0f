#include "command/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/unique_fd.h"
#include "text/utf8.h"

extern char** environ;

namespace orvane {
namespace {

std::string errorText(int error) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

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

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Standard output and error both go to `outputFd`; descriptors from 3 up
  // are closed, also those another thread opened without close-on-exec. The
  // tool starts with no blocked signals and the default SIGPIPE action,
  // whatever the helper's threads have set for themselves.
  int prepare(int outputFd) {
    if (int error = ::posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO))
      return error;
    if (int error = ::posix_spawn_file_actions_adddup2(&actions_, outputFd, STDERR_FILENO))
      return error;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (int error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1))
      return error;
#endif
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int error = ::posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (int error = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return error;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return bytes;
    }
  }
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
  if (::pipe2(ends, O_CLOEXEC) != 0) return launchFailure(path, errorText(errno));
  UniqueFd readEnd(moveAboveStandardStreams(ends[0]));
  UniqueFd writeEnd(moveAboveStandardStreams(ends[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0) return launchFailure(path, errorText(errno));

  SpawnSetup setup;
  if (int error = setup.prepare(writeEnd.get())) return launchFailure(path, errorText(error));

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec as the return value, so a missing or
  // unexecutable tool surfaces here with its errno.
  if (int error = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(),
                                argv.data(), environ)) {
    return launchFailure(path, errorText(error));
  }
  // Only the tool may hold the writing end, or reading would never see the end.
  writeEnd.reset();

  const std::string bytes = readToEnd(readEnd.get());
  readEnd.reset();
  const std::int32_t status = waitForExit(pid);
  return CommandResult{status, text::decodeUTF8Repairing(bytes)};
}

}  // namespace orvane
