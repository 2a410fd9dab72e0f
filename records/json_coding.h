// SPDX-License-Identifier: Apache-2.0
// The JSON form of the records: compact, members in field order, `ipv4` left
// out when absent; strict reading. One encoder is made per reply.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"
#include "records/mac_result.h"
#include "records/network_interface.h"

namespace orvane {

class JSONEncoder {
 public:
  // The UTF-8 JSON text, or why writing failed (for example a text that is
  // not valid UTF-8); never a partial document.
  Result<std::string> encode(const std::vector<NetworkInterface>& list) const;
  Result<std::string> encode(const NetworkInterface& record) const;
  Result<std::string> encode(const MACResult& record) const;
};

class JSONDecoder {
 public:
  Result<std::vector<NetworkInterface>> decodeInterfaces(std::string_view json) const;
  Result<NetworkInterface> decodeInterface(std::string_view json) const;
  Result<MACResult> decodeResult(std::string_view json) const;
};

}  // namespace orvane
