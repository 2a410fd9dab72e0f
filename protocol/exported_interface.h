// SPDX-License-Identifier: Apache-2.0
// The interface a connection exports: which selectors of MACServiceProtocol
// a peer may call, how many text arguments each takes, and how a decoded
// request reaches the exported object's method.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/mac_service_protocol.h"

namespace orvane {

class ExportedInterface {
 public:
  struct Method {
    std::string_view selector;
    // Text arguments before the reply callback.
    std::size_t argumentCount;
    void (*invoke)(MACServiceProtocol& object, std::vector<std::string>&& arguments, Reply&& reply);
  };

  // The interface describing MACServiceProtocol's two methods: one table,
  // made once, that every connection shares.
  static std::shared_ptr<const ExportedInterface> withMACServiceProtocol();

  // The method for `selector`, or null when the interface has none.
  const Method* method(std::string_view selector) const;

 private:
  explicit ExportedInterface(std::vector<Method> methods) : methods_(std::move(methods)) {}
  std::vector<Method> methods_;
};

}  // namespace orvane
