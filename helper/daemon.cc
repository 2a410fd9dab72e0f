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
    : service_(std::move(service)), clientRequirement_(std::move(clientRequirement)) {}

bool Daemon::listenerShouldAcceptNewConnection(ipc::Listener&, ipc::Connection& newConnection) {
  newConnection.setCodeSigningRequirement(clientRequirement_);
  newConnection.setExportedInterface(ExportedInterface::withMACServiceProtocol());
  newConnection.setExportedObject(service_);
  newConnection.resume();
  return true;
}

}  // namespace orvane
