// SPDX-License-Identifier: Apache-2.0
#include "records/json_coding.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;
using InterfaceKey = NetworkInterface::CodingKeys;
using ResultKey = MACResult::CodingKeys;

template <typename KeyEnum>
std::string key(KeyEnum k) {
  return std::string(codingKeyText(k));
}

Json toJson(const NetworkInterface& r) {
  Json j = Json::object();
  j[key(InterfaceKey::id)] = r.id;
  j[key(InterfaceKey::name)] = r.name;
  j[key(InterfaceKey::wifi)] = r.wifi;
  j[key(InterfaceKey::hardwareMAC)] = r.hardwareMAC;
  j[key(InterfaceKey::currentMAC)] = r.currentMAC;
  j[key(InterfaceKey::connected)] = r.connected;
  if (r.ipv4) j[key(InterfaceKey::ipv4)] = *r.ipv4;
  j[key(InterfaceKey::defaultRoute)] = r.defaultRoute;
  return j;
}

Json toJson(const MACResult& r) {
  Json j = Json::object();
  j[key(ResultKey::interface)] = r.interface;
  j[key(ResultKey::expected)] = r.expected;
  j[key(ResultKey::actual)] = r.actual;
  j[key(ResultKey::verified)] = r.verified;
  j[key(ResultKey::connected)] = r.connected;
  if (r.ipv4) j[key(ResultKey::ipv4)] = *r.ipv4;
  j[key(ResultKey::commandMessage)] = r.commandMessage;
  return j;
}

// The library reports text that is not valid UTF-8 by throwing from dump();
// that, and anything else it throws, becomes the failure of the whole
// document.
template <typename BuildJson>
Result<std::string> dumpCompact(BuildJson build) {
  try {
    return build().dump();
  } catch (const std::exception& e) {
    return Failure{e.what()};
  }
}

// Reads the fields of one object in field order; the first breach is kept
// and later reads are skipped.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& object) : object_(object) {}

  template <typename KeyEnum>
  std::string text(KeyEnum k) {
    const Json* value = required(k);
    if (!value) return {};
    if (!value->is_string()) {
      fail(k, "is not a string");
      return {};
    }
    return value->template get<std::string>();
  }

  template <typename KeyEnum>
  bool boolean(KeyEnum k) {
    const Json* value = required(k);
    if (!value) return false;
    if (!value->is_boolean()) {
      fail(k, "is not a boolean");
      return false;
    }
    return value->template get<bool>();
  }

  template <typename KeyEnum>
  std::optional<std::string> optionalText(KeyEnum k) {
    if (!status_) return std::nullopt;
    const auto it = object_.find(key(k));
    if (it == object_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      fail(k, "is neither a string nor null");
      return std::nullopt;
    }
    return it->template get<std::string>();
  }

  // The first breach, or done.
  const Status& status() const { return status_; }

 private:
  template <typename KeyEnum>
  const Json* required(KeyEnum k) {
    if (!status_) return nullptr;
    const auto it = object_.find(key(k));
    if (it == object_.end()) {
      fail(k, "is missing");
      return nullptr;
    }
    if (it->is_null()) {
      fail(k, "is null");
      return nullptr;
    }
    return &*it;
  }

  template <typename KeyEnum>
  void fail(KeyEnum k, std::string_view why) {
    status_ = Failure{"member \"" + key(k) + "\" " + std::string(why)};
  }

  const Json& object_;
  Status status_;
};

Result<NetworkInterface> interfaceFrom(const Json& j) {
  if (!j.is_object()) return Failure{"a network interface must be a JSON object"};
  ObjectReader read(j);
  NetworkInterface r;
  r.id = read.text(InterfaceKey::id);
  r.name = read.text(InterfaceKey::name);
  r.wifi = read.boolean(InterfaceKey::wifi);
  r.hardwareMAC = read.text(InterfaceKey::hardwareMAC);
  r.currentMAC = read.text(InterfaceKey::currentMAC);
  r.connected = read.boolean(InterfaceKey::connected);
  r.ipv4 = read.optionalText(InterfaceKey::ipv4);
  r.defaultRoute = read.boolean(InterfaceKey::defaultRoute);
  if (!read.status()) return read.status().error();
  return r;
}

Result<MACResult> resultFrom(const Json& j) {
  if (!j.is_object()) return Failure{"an address change result must be a JSON object"};
  ObjectReader read(j);
  MACResult r;
  r.interface = read.text(ResultKey::interface);
  r.expected = read.text(ResultKey::expected);
  r.actual = read.text(ResultKey::actual);
  r.verified = read.boolean(ResultKey::verified);
  r.connected = read.boolean(ResultKey::connected);
  r.ipv4 = read.optionalText(ResultKey::ipv4);
  r.commandMessage = read.text(ResultKey::commandMessage);
  if (!read.status()) return read.status().error();
  return r;
}

// Parses without exceptions; the library also rejects strings that are not
// valid UTF-8.
std::optional<Json> parse(std::string_view json) {
  try {
    Json j = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Failure malformed() { return Failure{"the data is not valid JSON"}; }

// Runs a read and turns anything the library throws into a reading failure.
template <typename T, typename Read>
Result<T> guarded(Read read) {
  try {
    return read();
  } catch (const std::exception& e) {
    return Failure{e.what()};
  }
}

}  // namespace

Result<std::string> JSONEncoder::encode(const std::vector<NetworkInterface>& list) const {
  return dumpCompact([&] {
    Json array = Json::array();
    for (const auto& record : list) array.push_back(toJson(record));
    return array;
  });
}

Result<std::string> JSONEncoder::encode(const NetworkInterface& record) const {
  return dumpCompact([&] { return toJson(record); });
}

Result<std::string> JSONEncoder::encode(const MACResult& record) const {
  return dumpCompact([&] { return toJson(record); });
}

Result<std::vector<NetworkInterface>> JSONDecoder::decodeInterfaces(std::string_view json) const {
  return guarded<std::vector<NetworkInterface>>([&]() -> Result<std::vector<NetworkInterface>> {
    const auto j = parse(json);
    if (!j) return malformed();
    if (!j->is_array()) return Failure{"a list of network interfaces must be a JSON array"};
    std::vector<NetworkInterface> list;
    list.reserve(j->size());
    for (const auto& element : *j) {
      Result<NetworkInterface> record = interfaceFrom(element);
      if (!record) return std::move(record).error();
      list.push_back(std::move(record).value());
    }
    return list;
  });
}

Result<NetworkInterface> JSONDecoder::decodeInterface(std::string_view json) const {
  return guarded<NetworkInterface>([&]() -> Result<NetworkInterface> {
    const auto j = parse(json);
    if (!j) return malformed();
    return interfaceFrom(*j);
  });
}

Result<MACResult> JSONDecoder::decodeResult(std::string_view json) const {
  return guarded<MACResult>([&]() -> Result<MACResult> {
    const auto j = parse(json);
    if (!j) return malformed();
    return resultFrom(*j);
  });
}

}  // namespace orvane
