// SPDX-License-Identifier: Apache-2.0
// OrvaneHelper: the privileged helper's process entry. Refuses to run unless
// root, then serves MACServiceProtocol on its service name until stopped: on
// the socket the service manager passed when socket-activated, else on one
// it binds itself. It takes no arguments; --help and --version answer a
// person who runs it by hand, and anything else is refused.

#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "command/run_command.h"
#include "helper/capabilities.h"
#include "helper/daemon.h"
#include "platform/codesign/admission/code_signing_peer_verifier.h"
#include "platform/codesign/requirement/requirement.h"
#include "platform/ipc/activation.h"
#include "platform/ipc/listener.h"
#include "protocol/mac_service_constants.h"

namespace {

// Names the service manager of the platform, so that a person who ran it
// by hand knows what starts it.
#ifdef __APPLE__
constexpr std::string_view kNotRootMessage =
    "Orvane privileged helper must run as root through launchd.\n";
#else
constexpr std::string_view kNotRootMessage =
    "Orvane privileged helper must run as root through systemd (its socket unit "
    "starts it on demand).\n";
#endif

constexpr std::string_view kHelp =
    "Usage: OrvaneHelper [--help | --version]\n"
    "\n"
    "The Orvane privileged helper: serves the interface list and address changes\n"
    "to the signed client (orvanectl). The service manager starts it as root on\n"
    "the first connection to its socket; it takes no arguments. See OrvaneHelper(8).\n";

void writeToStandardError(std::string_view text) {
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Serves on the one socket the service manager passed, or binds the name
// when started by hand.
orvane::Status resumeListener(orvane::ipc::Listener& listener) {
  auto activated = orvane::ipc::takeActivatedSockets();
  if (!activated) return activated.error();
  std::vector<orvane::UniqueFd>& fds = activated.value();
  if (fds.empty()) return listener.resume();
  if (fds.size() > 1) {
    return orvane::Failure{"the service manager passed " + std::to_string(fds.size()) +
                           " sockets; the helper listens on exactly one"};
  }
  return listener.resumeOnInheritedSocket(fds.front().release());
}

// The client group's id, looked up once at start: the system assigns it when
// the package or the build creates the group. Without it only root is
// admitted.
std::optional<gid_t> clientGroup() {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrnam_r(ORVANE_CLIENT_GROUP, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

// The tool user, looked up once at start: the tools run as it, never as
// root. Missing, or root's own user or group, it is a failure: the helper
// does not serve then.
orvane::Result<orvane::ToolIdentity> lookUpToolIdentity() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const int error = ::getpwnam_r(ORVANE_TOOL_USER, &entry, buffer.data(), buffer.size(), &found);
  if (error != 0 || found == nullptr) {
    return orvane::Failure{"the tool user " ORVANE_TOOL_USER
                           " does not exist (the package creates it as a system user)"};
  }
  if (found->pw_uid == 0 || found->pw_gid == 0) {
    return orvane::Failure{"the tool user " ORVANE_TOOL_USER
                           " is root's user or group; the tools must not run as root"};
  }
  std::uint64_t capabilities = 0;
  for (int capability : orvane::toolCapabilities()) capabilities |= std::uint64_t{1} << capability;
  return orvane::ToolIdentity{found->pw_uid, found->pw_gid, capabilities};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argc == 2 && (argument == "--help" || argument == "-h")) {
      (void)!::write(STDOUT_FILENO, kHelp.data(), kHelp.size());
      return EXIT_SUCCESS;
    }
    if (argc == 2 && argument == "--version") {
      constexpr std::string_view kVersion = "OrvaneHelper " ORVANE_VERSION "\n";
      (void)!::write(STDOUT_FILENO, kVersion.data(), kVersion.size());
      return EXIT_SUCCESS;
    }
    writeToStandardError("OrvaneHelper takes no arguments (OrvaneHelper --help tells more)\n");
    return 2;
  }
  if (::geteuid() != 0) {
    writeToStandardError(kNotRootMessage);
    return EXIT_FAILURE;
  }
  auto tools = lookUpToolIdentity();
  if (!tools) {
    writeToStandardError(
        "Orvane privileged helper cannot start its tools: " + tools.error().reason + "\n");
    return EXIT_FAILURE;
  }
  orvane::runToolsAs(tools.value());
  if (auto limited = orvane::keepOnlyNeededCapabilities(); !limited) {
    writeToStandardError(
        "Orvane privileged helper cannot limit its capabilities: " + limited.error().reason + "\n");
    return EXIT_FAILURE;
  }
  // A reply to a client that has gone must never end the helper.
  ::signal(SIGPIPE, SIG_IGN);
  // The one signal whose action the helper changes: its tools start with it
  // at the default again, and no other is looked at.
  orvane::resetSignalsInTools(std::vector<int>{SIGPIPE});
  // One allocator arena: requests run one at a time anyway, and arenas made
  // for a burst of connection threads would keep their memory afterwards.
  ::mallopt(M_ARENA_MAX, 1);

  // The requirement the daemon gives every connection, read once here: a
  // text that cannot be read would admit nobody, so the helper stops.
  auto clientRequirement =
      orvane::codesign::Requirement::parse(orvane::MACServiceConstants::clientRequirement());
  if (!clientRequirement) {
    writeToStandardError("Orvane privileged helper cannot read the client requirement: " +
                         clientRequirement.error().reason + "\n");
    return EXIT_FAILURE;
  }
  // main never returns while serving, so these live as long as the process.
  auto daemon = std::make_shared<orvane::Daemon>(
      std::make_shared<const orvane::codesign::Requirement>(std::move(clientRequirement).value()));
  auto verifier = std::make_shared<orvane::codesign::CodeSigningPeerVerifier>(clientGroup());
  orvane::ipc::Listener listener(std::string(orvane::MACServiceConstants::helperIdentifier()),
                                 std::move(verifier));
  listener.setDelegate(daemon);
  if (auto resumed = resumeListener(listener); !resumed) {
    writeToStandardError("Orvane privileged helper cannot serve " + listener.serviceName() + ": " +
                         resumed.error().reason + "\n");
    return EXIT_FAILURE;
  }

  // The main thread has nothing more to do; everything happens on the
  // connections' threads.
  for (;;) ::pause();
  return EXIT_SUCCESS;
}
