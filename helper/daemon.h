// SPDX-License-Identifier: Apache-2.0
// Daemon: owns the helper's one Service and, as the listener's delegate,
// makes every new connection export it under the client requirement.
#pragma once

#include <memory>

#include "platform/codesign/requirement/requirement.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/listener.h"
#include "protocol/mac_service_protocol.h"

namespace orvane {

class Daemon final : public ipc::ListenerDelegate {
 public:
  // Creates the one Service, running the real system tools. Every
  // connection is given `clientRequirement`, read once where the helper
  // starts; it must not be null.
  explicit Daemon(std::shared_ptr<const codesign::Requirement> clientRequirement);
  // Exports `service` instead; for tests.
  Daemon(std::shared_ptr<MACServiceProtocol> service,
         std::shared_ptr<const codesign::Requirement> clientRequirement);

  // Always accepts: every connection exports the shared service, through
  // the interface made from MACServiceProtocol, under the client
  // requirement.
  std::shared_ptr<const ipc::ConnectionExports> listenerShouldAcceptNewConnection(
      ipc::Listener& listener) override;

 private:
  // Made once, when the daemon is.
  const std::shared_ptr<const ipc::ConnectionExports> exports_;
};

}  // namespace orvane
