// SPDX-License-Identifier: Apache-2.0
// orvanectl: asks the helper for the interface list or an address change
// and shows the answer, as a table and sentences or, with --json, as the
// helper's own bytes.

#include <fcntl.h>
#include <grp.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/io.h"
#include "client/address_resolver.h"
#include "client/command_line.h"
#include "client/kernel_names.h"
#include "client/network_manager.h"
#include "client/orvane_client.h"
#include "client/permanent_address.h"
#include "client/report_text.h"
#include "client/self_check.h"
#include "client/stable_secret.h"
#include "client/startup_run.h"
#include "client/text_agent.h"
#include "client/vendor_registry.h"
#include "core/mac_address.h"
#include "core/random_bytes.h"
#include "protocol/refusal_texts.h"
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

// The first error writing standard output: the run then fails, as GNU
// tools do, rather than end well with its output lost.
orvane::Status stdoutWritten;

void writeOut(std::string_view bytes) {
  if (stdoutWritten) stdoutWritten = orvane::writeAll(STDOUT_FILENO, bytes, "write error");
}

// A closed standard descriptor would be taken by the next file or socket
// opened, and output meant for people would go there. A set-group-ID run
// has the C library's own guard; this is for root and plain builds. Writes
// to a descriptor opened here for reading fail, so a closed standard output
// is a write error.
void keepStandardDescriptorsTaken() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDONLY);
      if (opened != fd && opened >= 0) ::close(opened);
    }
  }
}

// The table's width: the terminal's when standard output is one, else 80.
// The terminal's size is anyone's to set, so it is only a width, bounded.
std::size_t outputWidth() {
  constexpr std::size_t kDefault = 80;
  if (::isatty(STDOUT_FILENO) != 1) return kDefault;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefault;
  return std::clamp<std::size_t>(size.ws_col, 40, 1000);
}

// Every message for people goes through here, helper and tool texts among
// them: shown with controls escaped (printable output passes unchanged).
void printError(std::string_view text) {
  (void)orvane::writeAll(STDERR_FILENO,
                         "orvanectl: " + orvane::client::printableLines(text) + "\n");
}

int clientFailure(const ClientError& error) {
  std::string text = orvane::client::describe(error);
  if (error.kind == ClientError::Kind::notAdmitted) {
    // The helper says no more than "no"; this copy can tell why it might.
    const auto problems =
        orvane::client::admissionProblems(orvane::client::readSelfFacts(), ORVANE_CLIENT_GROUP);
    for (const std::string& problem : problems) text += "\n  " + problem;
    if (!problems.empty()) {
      text +=
          "\n  run the installed orvanectl, or install this one as the package does "
          "(owned by root, group " ORVANE_CLIENT_GROUP ", mode 2755, signed)";
    }
  }
  printError(text);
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

// What the words of an error text name: what was typed, and the ports
// there are when the device was not recognised.
struct Typed {
  std::string device;
  std::string address;  // empty when the client chose the address
  std::function<std::optional<std::vector<std::string>>()> ports;
};

// The helper's error text: with --json as received, on standard error;
// otherwise in words, naming what was typed.
int helperError(const std::string& text, bool json, const Typed* typed) {
  if (json) {
    (void)orvane::writeAll(STDERR_FILENO, text);
  } else if (typed == nullptr) {
    printError(text);
  } else {
    std::optional<std::vector<std::string>> ports;
    if (text == orvane::kUnrecognizedDeviceText && typed->ports) ports = typed->ports();
    printError(orvane::client::refusalText(text, typed->device, typed->address, ports));
  }
  return kHelperError;
}

// Error texts and client failures are handled alike for every command; only
// the data differs. With --json the data is printed as received, and a
// newline after it.
template <typename ShowData>
int finish(ClientOutcome outcome, bool json, ShowData showData, const Typed* typed = nullptr) {
  if (auto* failure = outcome.failure()) return clientFailure(*failure);
  if (auto* refused = outcome.refusal()) {
    return helperError(refused->text, json, typed);
  }
  const std::string& data = outcome.data()->bytes;
  if (json) writeOut(data + "\n");
  return showData(data);
}

int unreadable(std::string_view description) {
  printError("the helper's answer could not be read (" + std::string(description) + ")");
  return kCommunication;
}

// The machine's secret of stable addresses, read through the client's
// group (root makes it on first use). On a machine without the group (a
// build not installed), root keeps it to itself until the group exists.
orvane::Result<std::string> machineSecret() {
  const struct group* entry = ::getgrnam(ORVANE_CLIENT_GROUP);
  if (entry == nullptr && ::geteuid() != 0) {
    return orvane::Failure{"the group " ORVANE_CLIENT_GROUP
                           " does not exist: the package makes it, and keeps the machine's "
                           "stable-address secret readable through it"};
  }
  return orvane::client::loadOrCreateMachineSecret(
      ORVANE_SYSTEM_STATE_DIR, entry != nullptr ? entry->gr_gid : 0, orvane::fillRandomBytes);
}

// The user's own secret, made on first use.
orvane::Result<std::string> userSecret() {
  orvane::Result<std::filesystem::path> directory = orvane::client::userSecretDirectory();
  if (!directory) return directory.error();
  return orvane::client::loadOrCreateStableSecret(directory.value(), orvane::fillRandomBytes);
}

orvane::client::SecretSource secretOf(orvane::client::SecretKeeper keeper) {
  return keeper == orvane::client::SecretKeeper::user ? userSecret : machineSecret;
}

// What the kernel says of a port: its kernel name, and whether it has a
// permanent address (a link that cannot be asked is taken to have one, as
// before this was asked).
orvane::client::PortIdentity identifyPort(const std::string& device) {
  orvane::client::PortIdentity identity;
  const auto names = orvane::client::kernelNames({device});
  if (const auto found = names.find(device); found != names.end()) {
    identity.kernelName = found->second;
  }
  identity.permanentAddress = orvane::client::hasPermanentAddress(
                                  identity.kernelName.empty() ? device : identity.kernelName)
                                  .value_or(true);
  return identity;
}

// The exit status of a run that ends before its request: why the name or the
// address it needed could not be had, already reported.
struct ExitStatus {
  int code;
};

// The address `set` sends, or the exit status of why there is none; the
// discovery the address needed fails as `list` would.
orvane::Result<std::string, ExitStatus> resolveSetAddress(
    orvane::client::OrvaneClient& client, const orvane::client::AddressRequest& request,
    orvane::client::SecretKeeper keeper, const Typed& typed, bool json) {
  using namespace orvane::client;
  Resolution resolved = resolveAddress(
      request, typed.device, [&] { return client.discover(); }, identifyPort,
      orvane::fillRandomBytes, secretOf(keeper));
  if (resolved) return std::move(resolved).value();
  const ResolutionFailure& failure = resolved.error();
  if (const ClientError* noAnswer = failure.noAnswer()) {
    return ExitStatus{clientFailure(*noAnswer)};
  }
  if (const UnreadableListing* bad = failure.unreadableListing()) {
    return ExitStatus{unreadable(bad->failure.reason)};
  }
  // The choice's refusals are worded and sent like the helper's own.
  return ExitStatus{helperError(failure.refusal()->text, json, &typed)};
}

// The helper's name for the port `typed` names: the name itself when it has
// the helper's form (en1), else the port whose kernel name it is (enp3s0),
// found in a listing. A name that could mean two ports ends the run (its
// exit status); one that means none, or a listing that fails, is left to
// the request itself, which reports it.
orvane::Result<std::string, ExitStatus> portForName(orvane::client::OrvaneClient& client,
                                                    const std::string& typed) {
  if (typed.empty() || orvane::client::isPortName(typed)) return typed;
  ClientOutcome listed = client.discover();
  const orvane::ReplyData* data = listed.data();
  if (data == nullptr) return typed;
  auto interfaces = orvane::JSONDecoder().decodeInterfaces(data->bytes);
  if (!interfaces) return typed;
  std::vector<std::string> devices;
  for (const orvane::NetworkInterface& i : interfaces.value()) devices.push_back(i.id);
  orvane::Result<std::string> port =
      orvane::client::deviceForName(typed, devices, orvane::client::kernelNames(devices));
  if (!port) {
    printError(orvane::client::printable(port.error().reason));
    return ExitStatus{kUsage};
  }
  return std::move(port).value();
}

// The device names discovery lists, or none when it cannot be had.
std::optional<std::vector<std::string>> listedPorts(orvane::client::OrvaneClient& client) {
  ClientOutcome listed = client.discover();
  const orvane::ReplyData* data = listed.data();
  if (data == nullptr) return std::nullopt;
  auto interfaces = orvane::JSONDecoder().decodeInterfaces(data->bytes);
  if (!interfaces) return std::nullopt;
  std::vector<std::string> ports;
  for (const auto& i : interfaces.value()) ports.push_back(i.id);
  return ports;
}

// What the table and the details show beside the helper's fields.
orvane::client::InterfaceNotes notesFor(const std::vector<orvane::NetworkInterface>& list) {
  std::vector<std::string> hardwareAddresses;
  std::vector<std::string> devices;
  for (const auto& i : list) {
    hardwareAddresses.push_back(i.hardwareMAC);
    devices.push_back(i.id);
  }
  return {orvane::client::vendorNames(hardwareAddresses), orvane::client::kernelNames(devices), {}};
}

// The notes of show: those of the list, and whether the hardware address
// shown is a permanent one.
orvane::client::InterfaceNotes detailNotesFor(const orvane::NetworkInterface& port) {
  orvane::client::InterfaceNotes notes = notesFor({port});
  if (!identifyPort(port.id).permanentAddress) notes.withoutPermanentAddress.insert(port.id);
  return notes;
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
       orvane::fillRandomBytes, machineSecret, [] { return std::chrono::steady_clock::now(); },
       [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
       // Someone at a terminal is told what the run waits for; a log is not.
       ::isatty(STDERR_FILENO) == 1
           ? std::function<void(std::string_view)>(
                 [](std::string_view waiting) { printError("startup: " + std::string(waiting)); })
           : nullptr,
       orvane::client::kernelNames, identifyPort});
  writeOut(json ? orvane::client::startupJSON(report) : orvane::client::startupText(report));
  switch (report.outcome) {
    case StartupReport::Outcome::ready:
      return kSuccess;
    case StartupReport::Outcome::deadlinePassed:
    case StartupReport::Outcome::notVerified:
      return kNotReady;
    case StartupReport::Outcome::clientError:
      return clientFailure(report.answered.error());
    case StartupReport::Outcome::unreadable:
      return unreadable(report.failure);
    case StartupReport::Outcome::refused:
    case StartupReport::Outcome::helperError:
      break;
  }
  printError(orvane::client::printable(report.failure));
  return kHelperError;
}

// The command proper; main adds what every run needs.
int run(const orvane::client::Invocation& invocation);

// Does what a command line asks; gives the exit status.
struct CarryOut {
  int operator()(const orvane::client::HelpRequest& help) const {
    writeOut(orvane::client::helpText(help.topic, orvane::client::stableSecretLocations()));
    return kSuccess;
  }
  int operator()(const orvane::client::VersionRequest&) const {
    writeOut("orvanectl " ORVANE_VERSION "\n");
    return kSuccess;
  }
  int operator()(const orvane::client::UsageError& usage) const {
    printError(usage.message + "\n(orvanectl --help tells the commands and options)");
    return kUsage;
  }
  int operator()(const orvane::client::Invocation& invocation) const { return run(invocation); }
};

}  // namespace

int main(int argc, char** argv) {
  // Installed set-group-ID, orvanectl always runs in secure mode. The loader
  // and OpenSSL ignore their environment then, but ICU (ICU_DATA, TZ),
  // OpenSSL's CPU flags and the C++ library read theirs with plain getenv.
  // The client itself needs none of it (it reads XDG_STATE_HOME and HOME with
  // secure_getenv), so none of it may choose code or data.
  if (::getauxval(AT_SECURE) != 0) ::clearenv();
  keepStandardDescriptorsTaken();

  std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  orvane::client::CommandLine commandLine = orvane::client::parseCommandLine(arguments);
  const int status = std::visit(CarryOut{}, commandLine);
  if (!stdoutWritten) {
    printError(stdoutWritten.error().reason);
    return kHelperError;
  }
  return status;
}

namespace {

int run(const orvane::client::Invocation& invocation) {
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
    if (invocation.secret && request.form != Form::stable) misuse = "--secret goes with stable";
    if (!misuse.empty()) {
      printError(misuse);
      return kUsage;
    }
    if (invocation.keepVendor) request.form = Form::randomKeepingVendor;
  }

  options.timeout =
      std::chrono::milliseconds(static_cast<long long>(invocation.timeoutSeconds * 1000));
  // The helper asks polkit about a change by anyone but root, and polkit
  // may ask its user for a password meanwhile.
  if (::getuid() != 0) {
    options.authorizationTime = std::chrono::seconds(ORVANE_AUTHORIZATION_TIMEOUT_SECONDS);
  }
  orvane::client::OrvaneClient client(options);
  orvane::JSONDecoder decoder;

  const bool json = invocation.json;
  if (invocation.command == Command::startup) {
    orvane::client::StartupSettings startupSettings;
    startupSettings.applyToBoth = invocation.all;
    startupSettings.beforeNetwork = invocation.beforeNetwork;
    for (const std::string& device : invocation.ipv4Required)
      startupSettings.ipv4RequiredDevices.insert(device);
    startupSettings.policy = orvane::client::addressForm(invocation.policy);
    startupSettings.timeout =
        std::chrono::milliseconds(static_cast<long long>(invocation.startupSeconds * 1000));
    // Someone at a terminal with no desktop agent is asked for the password
    // polkit may want, as pkexec asks.
    const auto agent = orvane::client::TextAgent::startForTerminal();
    return startupRun(client, startupSettings, json);
  }

  // A port may be named by its kernel name, as every Linux tool names it.
  std::string device = invocation.device;
  if (invocation.command == Command::set || invocation.command == Command::show) {
    auto port = portForName(client, invocation.device);
    if (!port) return port.error().code;
    device = std::move(port).value();
  }

  const Typed typed{device,
                    request.form == orvane::client::AddressRequest::Form::given ? invocation.address
                                                                                : std::string(),
                    [&] { return listedPorts(client); }};

  if (invocation.command == Command::list || invocation.command == Command::show) {
    const bool show = invocation.command == Command::show;
    // show prints one record of the list, so --json prints that record.
    return finish(
        client.discover(), json && !show,
        [&](const std::string& data) {
          if (json && !show) return kSuccess;
          auto interfaces = decoder.decodeInterfaces(data);
          if (!interfaces) return unreadable(interfaces.error().reason);
          const std::vector<orvane::NetworkInterface>& list = interfaces.value();
          if (!show) {
            writeOut(orvane::client::interfaceTable(list, notesFor(list), outputWidth()));
            return kSuccess;
          }
          const auto found =
              std::find_if(list.begin(), list.end(),
                           [&](const orvane::NetworkInterface& i) { return i.id == device; });
          if (found == list.end()) {
            std::vector<std::string> ports;
            for (const auto& i : list) ports.push_back(i.id);
            const Typed listed{device, "", [&] { return ports; }};
            return helperError(std::string(orvane::kUnrecognizedDeviceText), json, &listed);
          }
          if (json) {
            auto encoded = orvane::JSONEncoder().encode(*found);
            if (!encoded) return unreadable(encoded.error().reason);
            writeOut(encoded.value() + "\n");
          } else {
            writeOut(orvane::client::interfaceDetails(*found, detailNotesFor(*found)));
          }
          return kSuccess;
        },
        &typed);
  }

  // An address that cannot be one is refused here, as the helper would.
  if (request.form == orvane::client::AddressRequest::Form::given &&
      !orvane::client::canBeMACAddress(invocation.address)) {
    return helperError(std::string(orvane::kInvalidUnicastMACText), json, &typed);
  }
  const orvane::client::SecretKeeper keeper =
      orvane::client::secretKeeper(invocation.secret.value_or("machine"))
          .value_or(orvane::client::SecretKeeper::machine);
  auto chosen = resolveSetAddress(client, request, keeper, typed, json);
  if (!chosen) return chosen.error().code;
  const std::string& address = chosen.value();
  if (request.form == orvane::client::AddressRequest::Form::stable && !json) {
    const orvane::client::PortIdentity identity = identifyPort(invocation.device);
    if (!identity.permanentAddress) {
      writeOut(orvane::client::stableKeyNote(invocation.device, identity.kernelName.empty()
                                                                    ? invocation.device
                                                                    : identity.kernelName));
    }
  }

  if (invocation.dryRun) {
    // The helper's rules, applied here; nothing is sent. The device must
    // be one that discovery lists, which a failed discovery reports as list
    // would.
    const std::string canonical = orvane::normalizeMAC(address).value_or(address);
    if (!orvane::isValidUnicastMAC(canonical)) {
      return helperError(std::string(orvane::kInvalidUnicastMACText), json, &typed);
    }
    return finish(client.discover(), false, [&](const std::string& data) {
      auto interfaces = decoder.decodeInterfaces(data);
      if (!interfaces) return unreadable(interfaces.error().reason);
      std::vector<std::string> ports;
      for (const auto& i : interfaces.value()) {
        ports.push_back(i.id);
      }
      if (std::find(ports.begin(), ports.end(), device) == ports.end()) {
        const Typed listed{device, typed.address, [&] { return ports; }};
        return helperError(std::string(orvane::kUnrecognizedDeviceText), json, &listed);
      }
      writeOut(json ? orvane::client::dryRunJSON(device, canonical)
                    : orvane::client::printable(device) + ": would ask for " + canonical +
                          " (dry run: nothing was changed).\n");
      return kSuccess;
    });
  }

  // A connection NetworkManager has up on the port goes down before the
  // change and comes up after it, so that its DHCP client starts afresh
  // with the new address (network_manager.h).
  const orvane::client::NmcliRunner nmcli = [](const std::vector<std::string>& arguments) {
    return orvane::client::runNmcli(arguments, std::chrono::seconds(45));
  };
  const auto kernelName = orvane::client::kernelNames({device});
  const orvane::client::PortConnection port = orvane::client::prepareForChange(
      nmcli, device, kernelName.contains(device) ? kernelName.at(device) : std::string(),
      !invocation.noReconnect);
  bool changed = false;
  bool holdsIPv4 = false;
  // Someone at a terminal with no desktop agent is asked for the password
  // polkit may want, as pkexec asks.
  const auto agent = orvane::client::TextAgent::startForTerminal();
  const int status = finish(
      client.setAddress(address, device), json,
      [&](const std::string& data) {
        auto result = decoder.decodeResult(data);
        if (!result) return unreadable(result.error().reason);
        const orvane::MACResult& record = result.value();
        if (!json) writeOut(orvane::client::resultText(record));
        changed = record.verified;
        holdsIPv4 = record.connected && record.ipv4.has_value();
        return record.verified ? kSuccess : kNotVerified;
      },
      &typed);
  for (const auto& note : orvane::client::finishAfterChange(nmcli, port, changed, holdsIPv4)) {
    // Standard output keeps the one document with --json.
    if (note.warning || json) {
      printError(note.text);
    } else {
      writeOut(orvane::client::printableLines(note.text) + "\n");
    }
  }
  return status;
}

}  // namespace
