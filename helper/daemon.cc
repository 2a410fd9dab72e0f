// SPDX-License-Identifier: Apache-2.0
#include "helper/daemon.h"

#include <utility>

#include "helper/service.h"
#include "protocol/exported_interface.h"

namespace orvane {

Daemon::Daemon(std::shared_ptr<const codesign::Requirement> clientRequirement)
    : Daemon(std::make_shared<Service>(), std::move(clientRequirement)) {}

Daemon::Daemon(std::shared_ptr<MACServiceProtocol> service,
               std::shared_ptr<const codesign::Requirement> clientRequirement)
    : exports_(std::make_shared<const ipc::ConnectionExports>(ipc::ConnectionExports{
          std::move(clientRequirement), ExportedInterface::withMACServiceProtocol(),
          std::move(service)})) {}

std::shared_ptr<const ipc::ConnectionExports> Daemon::listenerShouldAcceptNewConnection(
    ipc::Listener&) {
  return exports_;
}

}  // namespace orvane
