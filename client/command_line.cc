// SPDX-License-Identifier: Apache-2.0
#include "client/command_line.h"

#include <algorithm>
#include <cstdlib>

#include "client/report_text.h"

namespace orvane::client {
namespace {

enum class OptionId {
  help,
  version,
  json,
  timeout,
  runtimeDirectory,
  keepVendor,
  label,
  secret,
  dryRun,
  noReconnect,
  all,
  beforeNetwork,
  requireIPv4,
  policy,
  startupTimeout,
};

// One table per place an option may stand, read by both the parser and the
// help, so that the two cannot drift apart.
struct Option {
  OptionId id;
  std::string_view name;
  std::string_view valueName;  // empty: a flag, which takes no value
  std::string_view help;       // empty: left out of the help
};

constexpr Option kHelpOption{OptionId::help, "--help", "", "Print this help and exit"};

constexpr Option kProgramOptions[] = {
    kHelpOption,
    {OptionId::version, "--version", "", "Print the version and exit (also -V)"},
    {OptionId::json, "--json", "",
     "Print the helper's reply exactly as received; an error text goes to "
     "standard error as received (startup: one JSON document of the whole run)"},
    {OptionId::timeout, "--timeout", "SECONDS",
     "Seconds to wait for the helper's answer (0.001 to 86400, default 30)"},
    {OptionId::runtimeDirectory, "--runtime-dir", "DIRECTORY", ""},
};

constexpr Option kListOptions[] = {kHelpOption};
constexpr Option kShowOptions[] = {kHelpOption};

constexpr Option kSetOptions[] = {
    kHelpOption,
    {OptionId::keepVendor, "--keep-vendor", "",
     "With random: keep the first three bytes (the vendor) of the hardware address"},
    {OptionId::label, "--label", "TEXT",
     "With stable: a text, such as a network name, that gives another stable address"},
    {OptionId::secret, "--secret", "KEEPER",
     "With stable: machine (the default), the machine's secret, the same for every user; "
     "or user, a secret of your own"},
    {OptionId::dryRun, "--dry-run", "",
     "Print the address that would be asked for, and ask for nothing"},
    {OptionId::noReconnect, "--no-reconnect", "",
     "Leave a connection NetworkManager has on the port as it is: the network keeps "
     "the old address's lease until the port reconnects"},
};

constexpr Option kStartupOptions[] = {
    kHelpOption,
    {OptionId::all, "--all", "",
     "Every connected interface, not only the one with the default route"},
    {OptionId::beforeNetwork, "--before-network", "",
     "Every listed port, connected or not, without waiting for the network (at boot, "
     "before it comes up)"},
    {OptionId::requireIPv4, "--require-ipv4", "DEVICE",
     "Ready only once DEVICE (if changed) has an IPv4 address; may be repeated"},
    {OptionId::policy, "--policy", "POLICY",
     "The address each target gets: random (the default), stable or reset"},
    {OptionId::startupTimeout, "--timeout", "SECONDS",
     "Seconds to wait for readiness, changes included (0 to 86400, default 60)"},
};

struct Argument {
  std::string_view name;
  std::string_view help;
};

constexpr Argument kShowArguments[] = {
    {"DEVICE", "Device name, for example en0"},
};

constexpr Argument kSetArguments[] = {
    {"DEVICE", "Device name, for example en0"},
    {"ADDRESS",
     "New address, for example 02:11:22:33:44:55; or random (a random locally administered "
     "address), reset (the hardware address), stable (the same address every time for this "
     "device, machine and label, whoever asks)"},
};

struct CommandEntry {
  Command command;
  std::string_view name;
  std::span<const Option> options;
  std::span<const Argument> arguments;
  std::string_view summary;
};

constexpr CommandEntry kCommands[] = {
    {Command::list,
     "list",
     kListOptions,
     {},
     "Show the Ethernet and Wi-Fi interfaces and the vendor of each hardware address"},
    {Command::show, "show", kShowOptions, kShowArguments,
     "Show every field of one interface, DEVICE"},
    {Command::set, "set", kSetOptions, kSetArguments,
     "Set the hardware address of DEVICE to ADDRESS and read it back; ADDRESS is an address, "
     "random [--keep-vendor], reset or stable [--label TEXT] [--secret KEEPER]"},
    {Command::startup,
     "startup",
     kStartupOptions,
     {},
     "The start-up run: give the default-route interface (with --all, every connected "
     "interface) a new address, then wait until the addresses are in force"},
};

constexpr std::string_view kProgramSummary =
    "Lists the Ethernet and Wi-Fi interfaces and changes their hardware addresses\n"
    "through the Orvane privileged helper.";

constexpr std::string_view kExitStatusHelp =
    "Exit status: 0 success; 1 the helper answered with an error text, or (set) no\n"
    "address could be chosen, or the output could not be written; 2 usage; 3 no\n"
    "helper reachable, or this client was not admitted; 4 the helper went away,\n"
    "timed out or answered unreadably; 5 (set) the change ran but the interface\n"
    "does not show the requested address; 6 (startup) not ready by the deadline,\n"
    "or a change was not verified; 7 the helper is busy: try again later.\n";

const CommandEntry& entryOf(Command command) {
  return *std::find_if(std::begin(kCommands), std::end(kCommands),
                       [&](const CommandEntry& c) { return c.command == command; });
}

const Option* findOption(std::span<const Option> options, std::string_view name) {
  auto found =
      std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.name == name; });
  return found == options.end() ? nullptr : &*found;
}

// A number of seconds in [low, high], written as decimal digits with at most
// one point ("5", "2.5", "0.001"). strtod reads it once it is known to be
// that: std::from_chars for floating point would load libm into every run.
std::optional<double> seconds(std::string_view text, double low, double high) {
  const std::size_t point = text.find('.');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (text.size() > 32 || !digits(text.substr(0, point)) ||
      (point != std::string_view::npos && !digits(text.substr(point + 1)))) {
    return std::nullopt;
  }
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  if (!(value >= low && value <= high)) return std::nullopt;
  return value;
}

// Stores one option's value; returns what was wrong with it, if anything.
std::optional<std::string> apply(const Option& option, std::string_view value,
                                 Invocation& invocation) {
  auto number = [&](double low, double high, double& into) -> std::optional<std::string> {
    if (auto parsed = seconds(value, low, high)) {
      into = *parsed;
      return std::nullopt;
    }
    return std::string(option.name) + ": \"" + shortened(value) +
           "\" is not a number of seconds from " + (low == 0 ? "0" : "0.001") + " to 86400";
  };
  switch (option.id) {
    case OptionId::json:
      invocation.json = true;
      break;
    case OptionId::timeout:
      return number(0.001, 86400, invocation.timeoutSeconds);
    case OptionId::runtimeDirectory:
      invocation.runtimeDirectory = value;
      break;
    case OptionId::keepVendor:
      invocation.keepVendor = true;
      break;
    case OptionId::label:
      invocation.label = std::string(value);
      break;
    case OptionId::secret:
      if (value != "machine" && value != "user")
        return "--secret: \"" + shortened(value) + "\" is not one of machine, user";
      invocation.secret = std::string(value);
      break;
    case OptionId::dryRun:
      invocation.dryRun = true;
      break;
    case OptionId::noReconnect:
      invocation.noReconnect = true;
      break;
    case OptionId::all:
      invocation.all = true;
      break;
    case OptionId::beforeNetwork:
      invocation.beforeNetwork = true;
      break;
    case OptionId::requireIPv4:
      invocation.ipv4Required.emplace_back(value);
      break;
    case OptionId::policy:
      if (value != "random" && value != "stable" && value != "reset")
        return "--policy: \"" + shortened(value) + "\" is not one of random, stable, reset";
      invocation.policy = value;
      break;
    case OptionId::startupTimeout:
      return number(0, 86400, invocation.startupSeconds);
    case OptionId::help:
    case OptionId::version:
      break;  // answered by the caller
  }
  return std::nullopt;
}

// "  left    help", the help filled to 80 columns under its first line.
void appendEntry(std::string& text, std::string left, std::string_view help, std::size_t column) {
  constexpr std::size_t kWidth = 80;
  const bool fits = left.empty() || left.size() + 2 <= column;
  text += left;
  text += fits ? std::string(column - left.size(), ' ') : "\n" + std::string(column, ' ');
  std::size_t used = column;
  bool lineStart = true;
  while (!help.empty()) {
    const std::size_t end = help.find(' ');
    const std::string_view word = help.substr(0, end);
    help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
    if (!lineStart && used + 1 + word.size() > kWidth) {
      text += "\n" + std::string(column, ' ');
      used = column;
      lineStart = true;
    }
    if (!lineStart) {
      text += ' ';
      ++used;
    }
    text += word;
    used += word.size();
    lineStart = false;
  }
  text += '\n';
}

void appendOptions(std::string& text, std::span<const Option> options) {
  for (const Option& option : options) {
    if (option.help.empty()) continue;
    std::string left = option.id == OptionId::help ? "  -h, " : "  ";
    left += option.name;
    if (!option.valueName.empty()) left += " " + std::string(option.valueName);
    appendEntry(text, left, option.help, 28);
  }
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> arguments) {
  Invocation invocation;
  std::optional<Command> command;
  std::vector<std::string_view> positionals;
  std::vector<const Option*> given;
  bool optionsEnded = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      if (argument == "-h") argument = "--help";
      if (argument == "-V") argument = "--version";
      const std::size_t equals = argument.find('=');
      const std::string_view name = argument.substr(0, equals);
      // The command's own options first: startup has a --timeout of its own.
      const Option* option = command ? findOption(entryOf(*command).options, name) : nullptr;
      if (option == nullptr) option = findOption(kProgramOptions, name);
      if (option == nullptr) {
        return UsageError{"unknown option " + shortened(name) +
                          (command ? " for " + std::string(entryOf(*command).name) : "")};
      }
      if (option->id == OptionId::help) return HelpRequest{command};
      if (option->id == OptionId::version) return VersionRequest{};
      std::string_view value;
      if (option->valueName.empty()) {
        if (equals != std::string_view::npos)
          return UsageError{std::string(name) + " takes no value"};
      } else if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return UsageError{std::string(name) + " needs a value"};
      }
      // A value given twice is a mistake, not a choice of the last one.
      if (option->id != OptionId::requireIPv4 && !option->valueName.empty() &&
          std::find(given.begin(), given.end(), option) != given.end()) {
        return UsageError{std::string(name) + " is given more than once"};
      }
      given.push_back(option);
      if (auto wrong = apply(*option, value, invocation)) return UsageError{*wrong};
      continue;
    }
    if (!command) {
      auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                [&](const CommandEntry& c) { return c.name == argument; });
      if (found == std::end(kCommands)) {
        return UsageError{"unknown command \"" + shortened(argument) +
                          "\"; the commands are list, show, set and startup"};
      }
      command = found->command;
      continue;
    }
    positionals.push_back(argument);
  }

  if (!command) return UsageError{"a command is needed: list, show, set or startup"};
  invocation.command = *command;
  const std::size_t wanted = entryOf(*command).arguments.size();
  if (positionals.size() > wanted) {
    return UsageError{"unexpected argument \"" + shortened(positionals[wanted]) + "\""};
  }
  if (positionals.size() < wanted) {
    return UsageError{*command == Command::set ? "set needs DEVICE and ADDRESS"
                                               : "show needs DEVICE"};
  }
  if (wanted > 0) invocation.device = positionals[0];
  if (wanted > 1) invocation.address = positionals[1];
  return invocation;
}

std::string helpText(std::optional<Command> topic, std::string_view stableSecretNote) {
  std::string text;
  if (!topic) {
    text += kProgramSummary;
    text += "\n\nUsage: orvanectl [OPTIONS] COMMAND [ARGUMENTS]\n\nOptions:\n";
    appendOptions(text, kProgramOptions);
    text += "\nCommands (orvanectl COMMAND --help tells more):\n";
    for (const CommandEntry& command : kCommands) {
      appendEntry(text, "  " + std::string(command.name), command.summary, 12);
    }
  } else {
    const CommandEntry& command = entryOf(*topic);
    appendEntry(text, "", command.summary, 0);
    text += "\nUsage: orvanectl [--json] [--timeout SECONDS] " + std::string(command.name) +
            " [OPTIONS]";
    for (const Argument& argument : command.arguments) text += " " + std::string(argument.name);
    text += "\n";
    if (!command.arguments.empty()) text += "\nArguments:\n";
    for (const Argument& argument : command.arguments) {
      appendEntry(text, "  " + std::string(argument.name), argument.help, 28);
    }
    text += "\nOptions:\n";
    appendOptions(text, command.options);
    text += "\nThe program's options (--json, --timeout) may also follow the command";
    text += *topic == Command::startup ? ";\nafter it, --timeout is the start-up run's.\n" : ".\n";
    if (*topic == Command::set && !stableSecretNote.empty()) {
      text += "\n";
      text += stableSecretNote;
      text += "\n";
    }
  }
  text += "\n";
  text += kExitStatusHelp;
  return text;
}

}  // namespace orvane::client
