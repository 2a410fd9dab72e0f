// SPDX-License-Identifier: Apache-2.0
#include "app/client_process.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/io.h"
#include "base/unique_fd.h"

extern char** environ;

namespace orvane::app {
namespace {

// One run of the client: its two output pipes read as they fill, its exit
// status from GLib's child watch; done once all three have come.
struct Run {
  GPid pid = 0;
  UniqueFd out;
  UniqueFd err;
  std::string output;
  std::string errors;
  guint outWatch = 0;
  guint errWatch = 0;
  bool exited = false;
  int status = -1;  // exit status; -1 when it did not exit (a signal)
  ClientDone done;
};

void finishIfDone(Run* run) {
  if (run->outWatch != 0 || run->errWatch != 0 || !run->exited) return;
  std::unique_ptr<Run> owned(run);
  owned->done(classifyRun(owned->status, std::move(owned->output), owned->errors));
}

// Reads what the pipe holds; the watch ends at end of file or on an error.
gboolean onReadable(gint fd, GIOCondition, gpointer data) {
  auto* run = static_cast<Run*>(data);
  const bool isOut = fd == run->out.get();
  std::string& into = isOut ? run->output : run->errors;
  char buffer[16384];
  for (;;) {
    const ssize_t n = readRetrying(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    break;  // end of file, or an error that ends the output
  }
  (isOut ? run->outWatch : run->errWatch) = 0;
  (isOut ? run->out : run->err).reset();
  finishIfDone(run);
  return G_SOURCE_REMOVE;
}

void onExited(GPid, gint waitStatus, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->exited = true;
  run->status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  g_spawn_close_pid(run->pid);
  finishIfDone(run);
}

void failLater(ClientDone done, std::string text) {
  ClientOutcome outcome;
  outcome.kind = OutcomeKind::notInstalled;
  outcome.text = std::move(text);
  // Called from the loop, as a finished run would be.
  auto* later = new std::pair<ClientDone, ClientOutcome>(std::move(done), std::move(outcome));
  g_idle_add_once(
      [](gpointer data) {
        std::unique_ptr<std::pair<ClientDone, ClientOutcome>> call(
            static_cast<std::pair<ClientDone, ClientOutcome>*>(data));
        call->first(std::move(call->second));
      },
      later);
}

// The file actions of a run: standard input /dev/null, output and errors
// to the pipes, every other descriptor closed.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// The client starts with no signal blocked and every signal at its default
// action, whatever the window's libraries set for themselves.
struct Attributes {
  posix_spawnattr_t attributes;
  int failure = 0;
  Attributes() {
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    failure = posix_spawnattr_setsigdefault(&attributes, &all);
    if (failure == 0) failure = posix_spawnattr_setsigmask(&attributes, &none);
    if (failure == 0) {
      failure =
          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
  }
  ~Attributes() { posix_spawnattr_destroy(&attributes); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

}  // namespace

// posix_spawn, not GSubprocess: GLib's spawn forks when it has to close the
// window's descriptors in the child, and a fork of a GTK process (its page
// tables) took 10 to 40 ms of each change measured on a loaded machine;
// posix_spawn (clone with CLONE_VFORK) with close_range in the child took 1
// to 5 ms. The child still gets only the three standard descriptors. A
// program named without a slash (systemctl) is looked up in PATH, as before.
void runClientAsync(const std::vector<std::string>& argv, ClientDone done) {
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);

  int outEnds[2];
  int errEnds[2];
  if (::pipe2(outEnds, O_CLOEXEC) != 0) {
    failLater(std::move(done), std::string("cannot make a pipe: ") + std::strerror(errno));
    return;
  }
  UniqueFd outRead(outEnds[0]), outWrite(outEnds[1]);
  if (::pipe2(errEnds, O_CLOEXEC) != 0) {
    failLater(std::move(done), std::string("cannot make a pipe: ") + std::strerror(errno));
    return;
  }
  UniqueFd errRead(errEnds[0]), errWrite(errEnds[1]);

  FileActions file;
  Attributes attributes;
  pid_t pid = 0;
  int failure = attributes.failure;
  if (failure == 0) {
    failure =
        posix_spawn_file_actions_addopen(&file.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (failure == 0) {
    failure = posix_spawn_file_actions_adddup2(&file.actions, outWrite.get(), STDOUT_FILENO);
  }
  if (failure == 0) {
    failure = posix_spawn_file_actions_adddup2(&file.actions, errWrite.get(), STDERR_FILENO);
  }
  if (failure == 0) {
    failure = posix_spawn_file_actions_addclosefrom_np(&file.actions, STDERR_FILENO + 1);
  }
  if (failure == 0) {
    failure =
        posix_spawnp(&pid, raw.front(), &file.actions, &attributes.attributes, raw.data(), environ);
  }
  if (failure != 0) {
    failLater(std::move(done), "cannot start " + argv.front() + ": " + std::strerror(failure));
    return;
  }
  outWrite.reset();
  errWrite.reset();
  g_unix_set_fd_nonblocking(outRead.get(), TRUE, nullptr);
  g_unix_set_fd_nonblocking(errRead.get(), TRUE, nullptr);

  auto* run = new Run;
  run->pid = pid;
  run->out = std::move(outRead);
  run->err = std::move(errRead);
  run->done = std::move(done);
  const auto condition = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
  run->outWatch = g_unix_fd_add(run->out.get(), condition, onReadable, run);
  run->errWatch = g_unix_fd_add(run->err.get(), condition, onReadable, run);
  g_child_watch_add(pid, onExited, run);
}

}  // namespace orvane::app
