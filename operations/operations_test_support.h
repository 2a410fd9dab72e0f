// SPDX-License-Identifier: Apache-2.0
// ScriptedRunner: a command runner for tests that answers each command line
// from a script and records every run, so tests can assert which tools ran,
// in which order, and that none did.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "command/command_result.h"

namespace orvane::test {

using RunLine = std::vector<std::string>;  // the path, then the arguments

class ScriptedRunner {
 public:
  ScriptedRunner() = default;
  // A copy has the script and the runs so far, and a lock of its own.
  ScriptedRunner(const ScriptedRunner& other) : answers_(other.answers_), runs_(other.runs_) {}

  // Answers for `line`, used in order; the last one repeats.
  ScriptedRunner& on(RunLine line, CommandResult result) {
    answers_[std::move(line)].push_back(std::move(result));
    return *this;
  }

  // A runner bound to this script; the script must outlive it. An unscripted
  // line answers as a tool that cannot start. Lines run together call it
  // from several threads, and are recorded in the order they came.
  CommandRunner runner() {
    return [this](const std::string& path, const std::vector<std::string>& arguments) {
      RunLine line{path};
      line.insert(line.end(), arguments.begin(), arguments.end());
      const std::lock_guard<std::mutex> hold(lock_);
      runs_.push_back(line);
      auto found = answers_.find(line);
      if (found == answers_.end() || found->second.empty()) {
        return CommandResult{-1, path + ": not scripted"};
      }
      CommandResult answer = found->second.front();
      if (found->second.size() > 1) found->second.pop_front();
      return answer;
    };
  }

  const std::vector<RunLine>& runs() const { return runs_; }

 private:
  std::mutex lock_;
  std::map<RunLine, std::deque<CommandResult>> answers_;
  std::vector<RunLine> runs_;
};

// `runs` with the `count` lines from `first` on, which ran together and so
// came in any order, sorted: compare it with the expected lines treated
// alike.
inline std::vector<RunLine> togetherSorted(std::vector<RunLine> runs, std::size_t first,
                                           std::size_t count) {
  if (first + count <= runs.size()) {
    std::sort(runs.begin() + static_cast<std::ptrdiff_t>(first),
              runs.begin() + static_cast<std::ptrdiff_t>(first + count));
  }
  return runs;
}

// The command lines as the tools receive them, spelled out independently of
// the production definitions.
// The paths are the build settings the tools are installed under.
inline RunLine listingLine() { return {ORVANE_NETWORKSETUP_PATH, "-listallhardwareports"}; }
inline RunLine routeLine() { return {ORVANE_ROUTE_PATH, "-n", "get", "1.1.1.1"}; }
inline RunLine readLine(const std::string& device) { return {ORVANE_IFCONFIG_PATH, device}; }
inline RunLine allReadLine() { return {ORVANE_IFCONFIG_PATH, "-a"}; }
inline RunLine changeLine(const std::string& device, const std::string& address) {
  return {ORVANE_IFCONFIG_PATH, device, "ether", address};
}

// A launch failure's text as the operations see it: on a build whose package
// ships the tools, followed by where they belong.
inline std::string launchFailureText(const std::string& launchError) {
  const std::string directory = ORVANE_TOOL_DIR;
  if (directory.empty()) return launchError;
  return launchError + " (the orvane package installs its network tools in " + directory +
         "; reinstall it)";
}

// One port block of the listing.
inline std::string portBlock(const std::string& name, const std::string& device,
                             const std::string& address) {
  return "\nHardware Port: " + name + "\nDevice: " + device + "\nEthernet Address: " + address +
         "\n";
}

// A configuration text as the interface read prints it; empty parts leave
// their line out.
inline std::string configuration(const std::string& device, const std::string& ether,
                                 const std::string& inet, bool active) {
  std::string text =
      device + ": flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n";
  text += "\toptions=6463<RXCSUM,TXCSUM,TSO4,TSO6,CHANNEL_IO>\n";
  if (!ether.empty()) text += "\tether " + ether + "\n";
  text += "\tinet6 fe80::1%" + device + " prefixlen 64 secured scopeid 0x4\n";
  if (!inet.empty()) text += "\tinet " + inet + " netmask 0xffffff00 broadcast 192.168.1.255\n";
  text += "\tmedia: autoselect\n";
  text += active ? "\tstatus: active\n" : "\tstatus: inactive\n";
  return text;
}

inline std::string routeAnswer(const std::string& interface) {
  return "   route to: 1.1.1.1\ndestination: default\n       mask: default\n    gateway: "
         "192.168.1.1\n  interface: " +
         interface + "\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n";
}

}  // namespace orvane::test
