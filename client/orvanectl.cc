// orvanectl: asks the helper for the interface list or an address change
// and shows the answer, as a table and sentences or, with --json, as the
// helper's own bytes.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "client/orvane_client.h"
#include "client/report_text.h"
#include "records/json_coding.h"

namespace {

using orvane::client::ClientError;
using orvane::client::ClientOutcome;

// Exit statuses; the help text lists them.
constexpr int kSuccess = 0;
constexpr int kHelperError = 1;
constexpr int kUsage = 2;
constexpr int kUnreachable = 3;
constexpr int kCommunication = 4;
constexpr int kNotVerified = 5;

constexpr const char* kExitStatusHelp =
    "Exit status: 0 success; 1 the helper answered with an error text; 2 usage;\n"
    "3 no helper reachable, or this client was not admitted; 4 the helper went away,\n"
    "timed out or answered unreadably; 5 (set) the change ran but the interface\n"
    "does not show the requested address.";

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void printError(std::string_view text) {
  writeAll(STDERR_FILENO, "orvanectl: " + std::string(text) + "\n");
}

int clientFailure(const ClientError& error) {
  printError(orvane::client::describe(error));
  switch (error.kind) {
    case ClientError::Kind::noHelper:
    case ClientError::Kind::notAdmitted:
    case ClientError::Kind::untrustedHelper:
      return kUnreachable;
    case ClientError::Kind::invalidArgument:
      return kUsage;
    case ClientError::Kind::helperWentAway:
    case ClientError::Kind::timedOut:
    case ClientError::Kind::protocolError:
      break;
  }
  return kCommunication;
}

// Error texts and client failures are handled alike for both commands; only
// the data differs.
template <typename ShowData>
int finish(ClientOutcome outcome, bool json, ShowData showData) {
  if (auto* failure = std::get_if<ClientError>(&outcome)) return clientFailure(*failure);
  if (auto* helperError = std::get_if<orvane::ReplyError>(&outcome)) {
    if (json) {
      writeAll(STDERR_FILENO, helperError->text);
    } else {
      printError(helperError->text);
    }
    return kHelperError;
  }
  const std::string& data = std::get<orvane::ReplyData>(outcome).bytes;
  if (json) writeAll(STDOUT_FILENO, data);
  return showData(data);
}

int unreadable(std::string_view description) {
  printError("the helper's answer could not be read (" + std::string(description) + ")");
  return kCommunication;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Lists the Ethernet and Wi-Fi interfaces and changes their hardware addresses\n"
      "through the Orvane privileged helper.",
      "orvanectl"};
  app.footer(kExitStatusHelp);
  app.require_subcommand(1);
  app.fallthrough();

  bool json = false;
  app.add_flag("--json", json,
               "Print the helper's reply exactly as received; an error text goes to standard "
               "error as received");
  double timeoutSeconds = 30;
  app.add_option("--timeout", timeoutSeconds, "Seconds to wait for the helper's answer")
      ->check(CLI::Range(0.001, 86400.0));
  orvane::client::ClientOptions options;
  // Not for users: lets tests point the client at a helper of their own.
  app.add_option("--runtime-dir", options.runtimeDirectory)->group("");

  CLI::App* list = app.add_subcommand("list", "Show the Ethernet and Wi-Fi interfaces");
  list->footer(kExitStatusHelp);
  CLI::App* set =
      app.add_subcommand("set", "Set the hardware address of DEVICE to ADDRESS and read it back");
  set->footer(kExitStatusHelp);
  std::string device;
  std::string address;
  set->add_option("DEVICE", device, "Device name, for example en0")->required();
  set->add_option("ADDRESS", address, "New address, for example 02:11:22:33:44:55")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kUsage;
  }

  options.timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
  orvane::client::OrvaneClient client(options);
  orvane::JSONDecoder decoder;

  if (list->parsed()) {
    return finish(client.discover(), json, [&](const std::string& data) {
      if (json) return kSuccess;
      auto interfaces = decoder.decodeInterfaces(data);
      if (auto* bad = std::get_if<orvane::DecodingError>(&interfaces)) {
        return unreadable(bad->description);
      }
      writeAll(STDOUT_FILENO, orvane::client::interfaceTable(
                                  std::get<std::vector<orvane::NetworkInterface>>(interfaces)));
      return kSuccess;
    });
  }

  return finish(client.setAddress(address, device), json, [&](const std::string& data) {
    auto result = decoder.decodeResult(data);
    if (auto* bad = std::get_if<orvane::DecodingError>(&result)) {
      return unreadable(bad->description);
    }
    const auto& record = std::get<orvane::MACResult>(result);
    if (!json) writeAll(STDOUT_FILENO, orvane::client::resultText(record));
    return record.verified ? kSuccess : kNotVerified;
  });
}
