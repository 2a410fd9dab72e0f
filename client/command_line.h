// SPDX-License-Identifier: Apache-2.0
// The command line of orvanectl: reads the arguments into what to do, and
// writes the help texts. Pure: no output, no exit; main does both.
//
// Our own reader instead of a library: every C++ command-line library here
// formats through iostreams, and iostreams bring the C++ locale machinery,
// which in a client that carries its own libstdc++ is more code than all the
// rest of it: more of the signed file to hash at its first admission, and
// more to map and initialise at every start.

#ifndef ORVANE_CLIENT_COMMAND_LINE_H_
#define ORVANE_CLIENT_COMMAND_LINE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::client {

enum class Command { list, show, set, startup };

// A command to run, with every option as given or at its default.
struct Invocation {
  Command command = Command::list;

  // Before or after the command.
  bool json = false;
  double timeoutSeconds = 30;
  // Not for users, and not in the help: lets tests run as root point the
  // client at a helper of their own. main refuses it from anyone else.
  std::string runtimeDirectory;

  // show DEVICE; set DEVICE ADDRESS [--keep-vendor] [--label TEXT]
  // [--secret machine|user] [--dry-run] [--no-reconnect]
  std::string device;
  std::string address;
  bool keepVendor = false;
  std::optional<std::string> label;
  std::optional<std::string> secret;  // "machine" or "user", checked
  bool dryRun = false;                // say which address would be asked for, and ask nothing
  // Leave the port's NetworkManager connection alone after the change.
  bool noReconnect = false;

  // startup [--all] [--require-ipv4 DEVICE]... [--policy P] [--timeout S]
  bool all = false;
  bool beforeNetwork = false;  // startup --before-network
  std::vector<std::string> ipv4Required;
  std::string policy = "random";
  double startupSeconds = 60;
};

// --help (of the program, or of the command it follows) or --version (-V):
// printed on standard output, exit status 0.
struct HelpRequest {
  std::optional<Command> topic;  // none: the program's help
};
struct VersionRequest {};

// What was wrong, in one line; main adds where to find help. What was typed
// is echoed shortened (report_text.h), never whole.
struct UsageError {
  std::string message;
};

using CommandLine = std::variant<Invocation, HelpRequest, VersionRequest, UsageError>;

// `arguments` leaves out the program's name. Options take their value as
// `--name VALUE` or `--name=VALUE`; `--` ends the options.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

// `stableSecretNote` closes the help of set (where the secret lives).
std::string helpText(std::optional<Command> topic, std::string_view stableSecretNote);

}  // namespace orvane::client

#endif  // ORVANE_CLIENT_COMMAND_LINE_H_
