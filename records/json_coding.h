// The JSON form of the records: compact, members in field order, `ipv4` left
// out when absent; strict reading. One encoder is made per reply.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/mac_result.h"
#include "records/network_interface.h"

namespace orvane {

// Why writing a document failed (for example a text that is not valid UTF-8).
struct EncodingError {
  std::string localizedDescription;
};

// Why reading a document failed; the wording is ours.
struct DecodingError {
  std::string description;
};

class JSONEncoder {
 public:
  // The UTF-8 JSON text, or the failure; never a partial document.
  std::variant<std::string, EncodingError> encode(const std::vector<NetworkInterface>& list) const;
  std::variant<std::string, EncodingError> encode(const NetworkInterface& record) const;
  std::variant<std::string, EncodingError> encode(const MACResult& record) const;
};

class JSONDecoder {
 public:
  std::variant<std::vector<NetworkInterface>, DecodingError> decodeInterfaces(
      std::string_view json) const;
  std::variant<NetworkInterface, DecodingError> decodeInterface(std::string_view json) const;
  std::variant<MACResult, DecodingError> decodeResult(std::string_view json) const;
};

}  // namespace orvane
