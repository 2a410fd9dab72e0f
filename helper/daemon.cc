// SPDX-License-Identifier: Apache-2.0
#include "helper/daemon.h"

#include <string>
#include <utility>

#include "helper/service.h"
#include "protocol/exported_interface.h"
#include "protocol/mac_service_constants.h"

namespace orvane {

Daemon::Daemon() : service_(std::make_shared<Service>()) {}

Daemon::Daemon(std::shared_ptr<MACServiceProtocol> service) : service_(std::move(service)) {}

bool Daemon::listenerShouldAcceptNewConnection(ipc::Listener&, ipc::Connection& newConnection) {
  newConnection.setCodeSigningRequirement(std::string(MACServiceConstants::clientRequirement()));
  newConnection.setExportedInterface(ExportedInterface::withMACServiceProtocol());
  newConnection.setExportedObject(service_);
  newConnection.resume();
  return true;
}

}  // namespace orvane
