// SPDX-License-Identifier: Apache-2.0
#include "app/startup_policy.h"

namespace orvane::app {
namespace {

// The words of ExecStart's argv[] ("{ path=... ; argv[]=/usr/bin/orvanectl
// startup --timeout 90 ; ignore_errors=no ; ... }").
std::vector<std::string_view> commandWords(std::string_view execStart) {
  std::vector<std::string_view> words;
  const std::size_t start = execStart.find("argv[]=");
  if (start == std::string_view::npos) return words;
  std::string_view rest = execStart.substr(start + 7);
  const std::size_t end = rest.find(" ;");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    if (!word.empty()) words.push_back(word);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return words;
}

void readCommand(StartupUnit& unit, std::string_view execStart) {
  const std::vector<std::string_view> words = commandWords(execStart);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--policy" && i + 1 < words.size()) {
      unit.policy = std::string(words[i + 1]);
    } else if (words[i].substr(0, 9) == "--policy=") {
      unit.policy = std::string(words[i].substr(9));
    } else if (words[i] == "--all") {
      unit.allPorts = true;
    } else if (words[i] == "--before-network") {
      unit.beforeNetwork = true;
    }
  }
}

}  // namespace

std::vector<std::string> startupUnitNames(std::string_view applicationIdentifier) {
  const std::string id(applicationIdentifier);
  return {id + ".startup.service", id + ".startup-before-network.service"};
}

std::vector<std::string> startupQueryArguments(const std::vector<std::string>& units) {
  std::vector<std::string> argv = {"systemctl", "show", "--property=Id,UnitFileState,ExecStart",
                                   "--"};
  argv.insert(argv.end(), units.begin(), units.end());
  return argv;
}

std::vector<StartupUnit> readStartupUnits(std::string_view text) {
  std::vector<StartupUnit> units;
  StartupUnit current;
  bool open = false;
  auto close = [&] {
    if (open && !current.unit.empty()) units.push_back(current);
    current = StartupUnit{};
    open = false;
  };
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.empty()) {
      close();
      continue;
    }
    open = true;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "Id") {
      current.unit = std::string(value);
    } else if (key == "UnitFileState") {
      current.state = std::string(value);
    } else if (key == "ExecStart") {
      readCommand(current, value);
    }
  }
  close();
  for (StartupUnit& unit : units) {
    if (unit.policy.empty()) unit.policy = "random";
  }
  return units;
}

std::string toggleCommand(const StartupUnit& unit) {
  return std::string("sudo systemctl ") + (unit.enabled() ? "disable " : "enable ") + unit.unit;
}

std::string policyCommand(const StartupUnit& unit) { return "sudo systemctl edit " + unit.unit; }

}  // namespace orvane::app
