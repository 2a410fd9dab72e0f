// SPDX-License-Identifier: Apache-2.0
#include "protocol/exported_interface.h"

#include <utility>

namespace orvane {

std::shared_ptr<const ExportedInterface> ExportedInterface::withMACServiceProtocol() {
  static const std::shared_ptr<const ExportedInterface> table = [] {
    std::vector<Method> methods{
        {kDiscoverSelector, 0,
         [](MACServiceProtocol& object, std::vector<std::string>&&, Reply&& reply) {
           object.discoverWithReply(std::move(reply));
         }},
        {kSetAddressSelector, 2,
         [](MACServiceProtocol& object, std::vector<std::string>&& arguments, Reply&& reply) {
           object.setAddressOnDeviceWithReply(std::move(arguments[0]), std::move(arguments[1]),
                                              std::move(reply));
         }},
    };
    return std::shared_ptr<const ExportedInterface>(new ExportedInterface(std::move(methods)));
  }();
  return table;
}

const ExportedInterface::Method* ExportedInterface::method(std::string_view selector) const {
  for (const Method& m : methods_) {
    if (m.selector == selector) return &m;
  }
  return nullptr;
}

}  // namespace orvane
