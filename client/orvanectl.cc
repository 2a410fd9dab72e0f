// orvanectl: asks the helper for the interface list or an address change
// and shows the answer, as a table and sentences or, with --json, as the
// helper's own bytes.

#include <sys/auxv.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "client/address_resolver.h"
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

constexpr const char* kExitStatusHelp =
    "Exit status: 0 success; 1 the helper answered with an error text, or (set) no\n"
    "address could be chosen; 2 usage; 3 no helper reachable, or this client was\n"
    "not admitted; 4 the helper went away, timed out or answered unreadably;\n"
    "5 (set) the change ran but the interface does not show the requested address;\n"
    "6 (startup) not ready by the deadline, or a change was not verified; 7 the helper\n"
    "is busy: try again later.";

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

  CLI::App app{
      "Lists the Ethernet and Wi-Fi interfaces and changes their hardware addresses\n"
      "through the Orvane privileged helper.",
      "orvanectl"};
  app.footer(kExitStatusHelp);
  app.set_version_flag("--version", "orvanectl " ORVANE_VERSION);
  app.require_subcommand(1);
  app.fallthrough();

  bool json = false;
  app.add_flag("--json", json,
               "Print the helper's reply exactly as received; an error text goes to standard "
               "error as received (startup: one JSON document of the whole run)");
  double timeoutSeconds = 30;
  app.add_option("--timeout", timeoutSeconds, "Seconds to wait for the helper's answer")
      ->check(CLI::Range(0.001, 86400.0));
  orvane::client::ClientOptions options;
  // Not for users: lets tests run as root point the client at a helper of
  // their own.
  app.add_option("--runtime-dir", options.runtimeDirectory)->group("");

  CLI::App* list = app.add_subcommand(
      "list", "Show the Ethernet and Wi-Fi interfaces and the vendor of each hardware address");
  list->footer(kExitStatusHelp);
  CLI::App* set =
      app.add_subcommand("set",
                         "Set the hardware address of DEVICE to ADDRESS and read it back; ADDRESS\n"
                         "is an address, random [--keep-vendor], reset or stable [--label TEXT]");
  set->footer(orvane::client::stableSecretLocations() + "\n\n" + kExitStatusHelp);
  std::string device;
  std::string address;
  set->add_option("DEVICE", device, "Device name, for example en0")->required();
  set->add_option("ADDRESS", address,
                  "New address, for example 02:11:22:33:44:55; or random (a random locally\n"
                  "administered address), reset (the hardware address), stable (the same\n"
                  "address every time for this device, machine and label)")
      ->required();
  bool keepVendor = false;
  set->add_flag("--keep-vendor", keepVendor,
                "With random: keep the first three bytes (the vendor) of the hardware address");
  std::string label;
  CLI::Option* labelOption = set->add_option("--label", label,
                                             "With stable: a text, such as a network name, that "
                                             "gives another stable address");

  CLI::App* startup = app.add_subcommand(
      "startup",
      "The start-up run: give the default-route interface (with --all, every connected\n"
      "interface) a new address, then wait until the addresses are in force");
  startup->footer(kExitStatusHelp);
  orvane::client::StartupSettings startupSettings;
  startup->add_flag("--all", startupSettings.applyToBoth,
                    "Every connected interface, not only the one with the default route");
  std::vector<std::string> ipv4Required;
  startup
      ->add_option("--require-ipv4", ipv4Required,
                   "Ready only once DEVICE (if changed) has an IPv4 address; may be repeated")
      ->type_name("DEVICE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::string policy = "random";
  startup->add_option("--policy", policy, "The address each target gets (default random)")
      ->check(CLI::IsMember({"random", "stable", "reset"}));
  double startupSeconds = 60;
  startup
      ->add_option("--timeout", startupSeconds,
                   "Seconds to wait for readiness, changes included (default 60)")
      ->check(CLI::Range(0.0, 86400.0));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kUsage;
  }

  // Anyone else could aim the set-group-ID client at a socket of their
  // choosing.
  if (!options.runtimeDirectory.empty() && ::getuid() != 0) {
    printError("--runtime-dir may be given only by root");
    return kUsage;
  }

  orvane::client::AddressRequest request;
  if (set->parsed()) {
    using Form = orvane::client::AddressRequest::Form;
    request.form = orvane::client::addressForm(address);
    request.given = address;
    request.label = label;
    std::string misuse;
    if (keepVendor && request.form != Form::random) misuse = "--keep-vendor goes with random";
    if (labelOption->count() > 0 && request.form != Form::stable)
      misuse = "--label goes with stable";
    if (!misuse.empty()) {
      printError(misuse);
      return kUsage;
    }
    if (keepVendor) request.form = Form::randomKeepingVendor;
  }

  options.timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
  orvane::client::OrvaneClient client(options);
  orvane::JSONDecoder decoder;

  if (startup->parsed()) {
    for (const std::string& device : ipv4Required)
      startupSettings.ipv4RequiredDevices.insert(device);
    startupSettings.policy = orvane::client::addressForm(policy);
    startupSettings.timeout =
        std::chrono::milliseconds(static_cast<long long>(startupSeconds * 1000));
    return startupRun(client, startupSettings, json);
  }

  if (list->parsed()) {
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

  auto chosen = resolveSetAddress(client, request, device, json);
  if (auto* status = std::get_if<int>(&chosen)) return *status;
  return finish(client.setAddress(std::get<std::string>(chosen), device), json,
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
