// orvanectl: asks the helper for the interface list or an address change
// and shows the answer, as a table and sentences or, with --json, as the
// helper's own bytes.

#include <sys/auxv.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "client/address_resolver.h"
#include "client/command_line.h"
#include "client/orvane_client.h"
#include "client/report_text.h"
#include "client/stable_secret.h"
#include "client/startup_run.h"
#include "client/vendor_registry.h"
#include "core/random_bytes.h"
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
constexpr int kNotReady = 6;
constexpr int kBusy = 7;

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

// Every message for people goes through here, helper and tool texts among
// them: shown with controls escaped (printable output passes unchanged).
void printError(std::string_view text) {
  writeAll(STDERR_FILENO, "orvanectl: " + orvane::client::printableLines(text) + "\n");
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
    case ClientError::Kind::busy:
      return kBusy;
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

// The stable form's secret, made on first use.
orvane::Result<std::string> stableSecret() {
  auto directory = orvane::client::stableSecretDirectory();
  if (auto* failure = std::get_if<orvane::Failure>(&directory)) return *failure;
  return orvane::client::loadOrCreateStableSecret(std::get<std::filesystem::path>(directory),
                                                  orvane::fillRandomBytes);
}

// The address `set` sends, or the exit status of why there is none; the
// discovery the address needed fails as `list` would.
std::variant<std::string, int> resolveSetAddress(orvane::client::OrvaneClient& client,
                                                 const orvane::client::AddressRequest& request,
                                                 const std::string& device, bool json) {
  using namespace orvane::client;
  Resolution resolved = resolveAddress(
      request, device, [&] { return client.discover(); }, orvane::fillRandomBytes, stableSecret);
  if (auto* address = std::get_if<std::string>(&resolved)) return *address;
  if (auto* failure = std::get_if<ClientError>(&resolved)) return clientFailure(*failure);
  if (auto* bad = std::get_if<UnreadableListing>(&resolved)) {
    return unreadable(bad->failure.reason);
  }
  if (auto* refused = std::get_if<orvane::Failure>(&resolved)) {
    // Worded and sent like the helper's own refusals.
    return finish(orvane::ReplyError{refused->reason}, json, [](const std::string&) { return 0; });
  }
  return finish(std::get<orvane::ReplyError>(resolved), json, [](const std::string&) { return 0; });
}

int startupRun(orvane::client::OrvaneClient& client,
               const orvane::client::StartupSettings& settings, bool json) {
  using orvane::client::StartupReport;
  const StartupReport report = orvane::client::runStartup(
      settings,
      {[&] { return client.discover(); },
       [&](std::string_view address, std::string_view device) {
         return client.setAddress(address, device);
       },
       orvane::fillRandomBytes, stableSecret, [] { return std::chrono::steady_clock::now(); },
       [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }});
  writeAll(STDOUT_FILENO,
           json ? orvane::client::startupJSON(report) : orvane::client::startupText(report));
  switch (report.outcome) {
    case StartupReport::Outcome::ready:
      return kSuccess;
    case StartupReport::Outcome::deadlinePassed:
    case StartupReport::Outcome::notVerified:
      return kNotReady;
    case StartupReport::Outcome::clientError:
      return clientFailure(*report.clientError);
    case StartupReport::Outcome::unreadable:
      return unreadable(report.failure);
    case StartupReport::Outcome::refused:
    case StartupReport::Outcome::helperError:
      break;
  }
  printError(orvane::client::printable(report.failure));
  return kHelperError;
}

}  // namespace

int main(int argc, char** argv) {
  // Installed set-group-ID, orvanectl always runs in secure mode. The loader
  // and OpenSSL ignore their environment then, but ICU (ICU_DATA, TZ),
  // OpenSSL's CPU flags and the C++ library read theirs with plain getenv.
  // The client itself needs none of it (it reads XDG_STATE_HOME and HOME with
  // secure_getenv), so none of it may choose code or data.
  if (::getauxval(AT_SECURE) != 0) ::clearenv();

  std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  orvane::client::CommandLine commandLine = orvane::client::parseCommandLine(arguments);
  if (auto* help = std::get_if<orvane::client::HelpRequest>(&commandLine)) {
    writeAll(STDOUT_FILENO,
             orvane::client::helpText(help->topic, orvane::client::stableSecretLocations()));
    return kSuccess;
  }
  if (std::holds_alternative<orvane::client::VersionRequest>(commandLine)) {
    writeAll(STDOUT_FILENO, "orvanectl " ORVANE_VERSION "\n");
    return kSuccess;
  }
  if (auto* usage = std::get_if<orvane::client::UsageError>(&commandLine)) {
    printError(usage->message + "\n(orvanectl --help tells the commands and options)");
    return kUsage;
  }
  const auto& invocation = std::get<orvane::client::Invocation>(commandLine);
  using orvane::client::Command;

  orvane::client::ClientOptions options;
  options.runtimeDirectory = invocation.runtimeDirectory;
  // Anyone else could aim the set-group-ID client at a socket of their
  // choosing.
  if (!options.runtimeDirectory.empty() && ::getuid() != 0) {
    printError("--runtime-dir may be given only by root");
    return kUsage;
  }

  orvane::client::AddressRequest request;
  if (invocation.command == Command::set) {
    using Form = orvane::client::AddressRequest::Form;
    request.form = orvane::client::addressForm(invocation.address);
    request.given = invocation.address;
    request.label = invocation.label.value_or("");
    std::string misuse;
    if (invocation.keepVendor && request.form != Form::random)
      misuse = "--keep-vendor goes with random";
    if (invocation.label && request.form != Form::stable) misuse = "--label goes with stable";
    if (!misuse.empty()) {
      printError(misuse);
      return kUsage;
    }
    if (invocation.keepVendor) request.form = Form::randomKeepingVendor;
  }

  options.timeout =
      std::chrono::milliseconds(static_cast<long long>(invocation.timeoutSeconds * 1000));
  orvane::client::OrvaneClient client(options);
  orvane::JSONDecoder decoder;

  const bool json = invocation.json;
  if (invocation.command == Command::startup) {
    orvane::client::StartupSettings startupSettings;
    startupSettings.applyToBoth = invocation.all;
    for (const std::string& device : invocation.ipv4Required)
      startupSettings.ipv4RequiredDevices.insert(device);
    startupSettings.policy = orvane::client::addressForm(invocation.policy);
    startupSettings.timeout =
        std::chrono::milliseconds(static_cast<long long>(invocation.startupSeconds * 1000));
    return startupRun(client, startupSettings, json);
  }

  if (invocation.command == Command::list) {
    return finish(client.discover(), json, [&](const std::string& data) {
      if (json) return kSuccess;
      auto interfaces = decoder.decodeInterfaces(data);
      if (auto* bad = std::get_if<orvane::Failure>(&interfaces)) {
        return unreadable(bad->reason);
      }
      const auto& list = std::get<std::vector<orvane::NetworkInterface>>(interfaces);
      std::vector<std::string> hardwareAddresses;
      for (const auto& i : list) hardwareAddresses.push_back(i.hardwareMAC);
      writeAll(STDOUT_FILENO, orvane::client::interfaceTable(
                                  list, orvane::client::vendorNames(hardwareAddresses)));
      return kSuccess;
    });
  }

  auto chosen = resolveSetAddress(client, request, invocation.device, json);
  if (auto* status = std::get_if<int>(&chosen)) return *status;
  return finish(client.setAddress(std::get<std::string>(chosen), invocation.device), json,
                [&](const std::string& data) {
                  auto result = decoder.decodeResult(data);
                  if (auto* bad = std::get_if<orvane::Failure>(&result)) {
                    return unreadable(bad->reason);
                  }
                  const auto& record = std::get<orvane::MACResult>(result);
                  if (!json) writeAll(STDOUT_FILENO, orvane::client::resultText(record));
                  return record.verified ? kSuccess : kNotVerified;
                });
}
