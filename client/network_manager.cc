// SPDX-License-Identifier: Apache-2.0
#include "client/network_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/io.h"
#include "base/unique_fd.h"
#include "client/report_text.h"

namespace orvane::client {
namespace {

// Debian's, and every distribution's that ships NetworkManager.
constexpr const char* kNmcliPath = "/usr/bin/nmcli";
// Made by NetworkManager when it starts: without it, it has not run since
// boot, and a change is not kept waiting for nmcli to find that out.
constexpr const char* kNetworkManagerRunDirectory = "/run/NetworkManager";
// How long nmcli waits for a connection to go down or come up.
constexpr const char* kActivationWaitSeconds = "30";

using State = PortConnection::State;

std::string firstLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return std::string(text.substr(0, text.find('\n')));
}

std::string nmcliWords(const NmcliOutcome& outcome) {
  std::string words = firstLine(outcome.error.empty() ? outcome.output : outcome.error);
  if (words.empty()) words = "nmcli exit status " + std::to_string(outcome.status);
  return printable(words);
}

std::string quoted(const std::string& name) { return "'" + printable(name) + "'"; }

std::string upCommand(const PortConnection& port) {
  return "nmcli connection up uuid " + printable(port.managed.connectionUuid) + " ifname " +
         printable(port.kernelName);
}

std::string portName(const PortConnection& port) {
  std::string name = printable(port.device);
  if (!port.kernelName.empty() && port.kernelName != port.device) {
    name += " (" + printable(port.kernelName) + ")";
  }
  return name;
}

}  // namespace

PortConnection prepareForChange(const NmcliRunner& nmcli, const std::string& device,
                                const std::string& kernelName, bool reconnect) {
  PortConnection port;
  port.device = device;
  port.kernelName = kernelName;
  if (kernelName.empty()) return port;
  // Any failure here (no nmcli, NetworkManager not running, a device it
  // does not know) means that it does not manage the port.
  const NmcliOutcome shown =
      nmcli({"-t", "-e", "no", "-f", "GENERAL.STATE,GENERAL.CON-UUID,GENERAL.CONNECTION", "device",
             "show", kernelName});
  if (shown.status != 0) return port;
  Result<ManagedDevice> managed = readDeviceShow(shown.output);
  if (!managed || !managed.value().managed()) return port;
  port.managed = managed.value();
  if (!port.managed.connected()) {
    port.state = State::notConnected;
    return port;
  }

  const NmcliOutcome profileShown =
      nmcli({"-t", "-e", "no", "-f",
             "connection.id,connection.type,802-3-ethernet.cloned-mac-address,"
             "802-11-wireless.cloned-mac-address",
             "connection", "show", "uuid", port.managed.connectionUuid});
  Result<Profile> profile = profileShown.status == 0
                                ? readProfileShow(profileShown.output)
                                : Result<Profile>(Failure{nmcliWords(profileShown)});
  if (!profile) {
    // Without its settings, an activation could as well undo the change.
    port.state = State::deactivationFailed;
    port.failure = "its profile could not be read: " + profile.error().reason;
    return port;
  }
  port.profile = profile.value();
  port.overriding = overridingSetting(*port.profile);
  if (port.overriding) {
    port.state = State::profileOverrides;
    return port;
  }
  if (!reconnect) {
    port.state = State::declined;
    return port;
  }
  const NmcliOutcome down =
      nmcli({"-w", kActivationWaitSeconds, "device", "disconnect", kernelName});
  if (down.status != 0) {
    port.state = State::deactivationFailed;
    port.failure = nmcliWords(down);
    return port;
  }
  port.state = State::deactivated;
  return port;
}

std::vector<NetworkNote> finishAfterChange(const NmcliRunner& nmcli, const PortConnection& port,
                                           bool changed, bool holdsIPv4) {
  std::vector<NetworkNote> notes;
  const std::string name = portName(port);
  const std::string connection =
      quoted(port.profile ? port.profile->name : port.managed.connectionName);
  switch (port.state) {
    case State::unmanaged:
      if (changed && holdsIPv4) {
        notes.push_back({false, name +
                                    ": no network manager here reconnects the port, so a DHCP "
                                    "lease it holds is still the old address's until it connects "
                                    "again."});
      }
      break;
    case State::notConnected:
      break;
    case State::declined:
      if (changed) {
        notes.push_back({false, name +
                                    ": not reconnected (--no-reconnect): the network keeps "
                                    "the old address's lease until NetworkManager activates " +
                                    connection + " again (" + upCommand(port) + ")."});
      }
      break;
    case State::profileOverrides: {
      const std::string uuid = printable(port.managed.connectionUuid);
      const std::string setting = port.overriding->setting;
      notes.push_back(
          {true, name + ": NetworkManager's profile " + connection + " sets " + setting + " to " +
                     printable(port.overriding->value) +
                     ", which replaces the port's address each time it activates the profile. "
                     "To keep an address of your own, set the profile to preserve (nmcli "
                     "connection modify uuid " +
                     uuid + " " + setting +
                     " preserve), or make the change through the profile (nmcli connection "
                     "modify uuid " +
                     uuid + " " + setting + " ADDRESS, then nmcli connection up uuid " + uuid +
                     ")."});
      if (changed) {
        notes.push_back({true, name + ": not reconnected, since that would undo the change: the "
                                      "network keeps the old address's lease."});
      }
      break;
    }
    case State::deactivationFailed:
      if (changed) {
        notes.push_back({true, name + ": NetworkManager did not take " + connection + " down (" +
                                   port.failure +
                                   "), so the address changed while connected: the network "
                                   "keeps the old address's lease until " +
                                   connection + " is activated again (" + upCommand(port) + ")."});
      }
      break;
    case State::deactivated: {
      const NmcliOutcome up = nmcli({"-w", kActivationWaitSeconds, "connection", "up", "uuid",
                                     port.managed.connectionUuid, "ifname", port.kernelName});
      if (up.status != 0) {
        notes.push_back({true, name + ": NetworkManager did not bring " + connection +
                                   " up again (" + nmcliWords(up) +
                                   "); the port stays disconnected until " + upCommand(port) +
                                   "."});
      } else if (changed) {
        notes.push_back({false, name + ": NetworkManager connected " + connection +
                                    " again: the network hears the new address from its first "
                                    "packet."});
      } else {
        notes.push_back({false, name + ": NetworkManager connected " + connection + " again."});
      }
      break;
    }
  }
  return notes;
}

NmcliOutcome runNmcli(const std::vector<std::string>& arguments,
                      std::chrono::milliseconds deadline) {
  NmcliOutcome outcome;
  if (::access(kNetworkManagerRunDirectory, F_OK) != 0) {
    outcome.error = "NetworkManager has not run since boot";
    return outcome;
  }
  if (::access(kNmcliPath, X_OK) != 0) {
    outcome.error = std::string(kNmcliPath) + ": " + std::strerror(errno);
    return outcome;
  }
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    outcome.error = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  UniqueFd outRead(outPipe[0]);
  UniqueFd outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    outcome.error = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  UniqueFd errRead(errPipe[0]);
  UniqueFd errWrite(errPipe[1]);

  std::vector<std::string> argvStrings{"nmcli"};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argvStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Its own environment: UTF-8 names, its answers in English, nothing of the
  // caller's.
  char locale[] = "LC_ALL=C.UTF-8";
  char* envp[] = {locale, nullptr};
  const gid_t realGroup = ::getgid();

  const pid_t child = ::fork();
  if (child < 0) {
    outcome.error = std::string("fork: ") + std::strerror(errno);
    return outcome;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to the exec.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 ||
        ::dup2(outWrite.get(), STDOUT_FILENO) < 0 || ::dup2(errWrite.get(), STDERR_FILENO) < 0 ||
        // The set-group-ID client's group is for the helper to see, not
        // for a program the user's own rights suffice for.
        ::syscall(SYS_setresgid, realGroup, realGroup, realGroup) != 0 ||
        ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) {
      ::_exit(127);
    }
    ::execve(kNmcliPath, argv.data(), envp);
    ::_exit(127);
  }
  outWrite.reset();
  errWrite.reset();

  const auto end = std::chrono::steady_clock::now() + deadline;
  pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
  std::string* sinks[2] = {&outcome.output, &outcome.error};
  int open = 2;
  bool stopped = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      stopped = true;
      break;
    }
    if (!pollReady(fds, std::min(left, std::chrono::milliseconds(1000)))) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = readRetrying(fds[i].fd, buffer, sizeof buffer);
      if (got > 0 && sinks[i]->size() < 1 << 20) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (got < 0 && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  (void)retryInterrupted([&] { return ::waitpid(child, &status, 0); });
  if (stopped) {
    outcome.error = "nmcli did not answer in time";
  } else if (WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
    if (outcome.status == 127 && outcome.output.empty() && outcome.error.empty()) {
      outcome.status = -1;
      outcome.error = std::string(kNmcliPath) + " could not be started";
    }
  } else {
    outcome.error = "nmcli ended by signal " + std::to_string(WTERMSIG(status));
  }
  return outcome;
}

}  // namespace orvane::client
