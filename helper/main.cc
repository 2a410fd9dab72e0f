// OrvaneHelper: the privileged helper's process entry. Refuses to run unless
// root, then serves MACServiceProtocol on its service name until stopped.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "helper/daemon.h"
#include "platform/codesign/code_signing_peer_verifier.h"
#include "platform/ipc/listener.h"
#include "protocol/mac_service_constants.h"

namespace {

constexpr std::string_view kNotRootMessage =
    "Orvane privileged helper must run as root through launchd.\n";

void writeToStandardError(std::string_view text) {
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    writeToStandardError(kNotRootMessage);
    return EXIT_FAILURE;
  }
  // A reply to a client that has gone must never end the helper.
  ::signal(SIGPIPE, SIG_IGN);

  // main never returns while serving, so these live as long as the process.
  auto daemon = std::make_shared<orvane::Daemon>();
  orvane::ipc::Listener listener(std::string(orvane::MACServiceConstants::helperIdentifier()),
                                 std::make_shared<orvane::codesign::CodeSigningPeerVerifier>());
  listener.setDelegate(daemon);
  if (auto error = listener.resume()) {
    writeToStandardError("Orvane privileged helper cannot serve " + listener.serviceName() + ": " +
                         error->description + "\n");
    return EXIT_FAILURE;
  }

  // The main thread has nothing more to do; everything happens on the
  // connections' threads.
  for (;;) ::pause();
  return EXIT_SUCCESS;
}
