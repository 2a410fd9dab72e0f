// SPDX-License-Identifier: Apache-2.0
// Daemon: owns the helper's one Service and, as the listener's delegate,
// makes every new connection export it under the client requirement.
#pragma once

#include <memory>

#include "helper/audit_log.h"
#include "platform/codesign/requirement/requirement.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/listener.h"
#include "protocol/mac_service_protocol.h"

namespace orvane {

class Daemon final : public ipc::ListenerDelegate {
 public:
  // Creates the one Service, running the real system tools, asking polkit
  // whether a user other than root may change an address and recording
  // changes and refusals on standard error. Every connection is given
  // `clientRequirement`, read once where the helper starts; it must not be
  // null.
  explicit Daemon(std::shared_ptr<const codesign::Requirement> clientRequirement);
  // Exports `service` instead; for tests. `audit`, when given, records the
  // peers refused at admission.
  Daemon(std::shared_ptr<MACServiceProtocol> service,
         std::shared_ptr<const codesign::Requirement> clientRequirement,
         std::shared_ptr<AuditLog> audit = nullptr);

  // Always accepts: every connection exports the shared service, through
  // the interface made from MACServiceProtocol, under the client
  // requirement, and tells the record of the peers it refuses.
  std::shared_ptr<const ipc::ConnectionExports> listenerShouldAcceptNewConnection(
      ipc::Listener& listener) override;

 private:
  Daemon(std::shared_ptr<AuditLog> audit,
         std::shared_ptr<const codesign::Requirement> clientRequirement);

  // Made once, when the daemon is.
  const std::shared_ptr<const ipc::ConnectionExports> exports_;
};

}  // namespace orvane
