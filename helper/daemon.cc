// SPDX-License-Identifier: Apache-2.0
#include "helper/daemon.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

#include "helper/polkit_authority.h"
#include "helper/service.h"
#include "protocol/exported_interface.h"

namespace orvane {
namespace {

// Each peer refused at admission as one line of `audit`; none without it.
std::function<void(const codesign::PeerCredentials&, std::string_view)> admissionRecord(
    std::shared_ptr<AuditLog> audit) {
  if (!audit) return {};
  return
      [audit = std::move(audit)](const codesign::PeerCredentials& peer, std::string_view reason) {
        audit->refusal("connection", Actor{peer.uid, userNameOf(peer.uid), peer.pid}, reason);
      };
}

}  // namespace

Daemon::Daemon(std::shared_ptr<const codesign::Requirement> clientRequirement)
    : Daemon(std::make_shared<AuditLog>(STDERR_FILENO), std::move(clientRequirement)) {}

Daemon::Daemon(std::shared_ptr<AuditLog> audit,
               std::shared_ptr<const codesign::Requirement> clientRequirement)
    : Daemon(std::make_shared<Service>(runCommand,
                                       std::make_shared<PolkitAuthority>(std::chrono::seconds(
                                           ORVANE_AUTHORIZATION_TIMEOUT_SECONDS)),
                                       audit),
             std::move(clientRequirement), audit) {}

Daemon::Daemon(std::shared_ptr<MACServiceProtocol> service,
               std::shared_ptr<const codesign::Requirement> clientRequirement,
               std::shared_ptr<AuditLog> audit)
    : exports_(std::make_shared<const ipc::ConnectionExports>(ipc::ConnectionExports{
          std::move(clientRequirement), ExportedInterface::withMACServiceProtocol(),
          std::move(service), admissionRecord(std::move(audit))})) {}

std::shared_ptr<const ipc::ConnectionExports> Daemon::listenerShouldAcceptNewConnection(
    ipc::Listener&) {
  return exports_;
}

}  // namespace orvane
