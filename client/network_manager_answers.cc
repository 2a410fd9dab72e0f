// SPDX-License-Identifier: Apache-2.0
#include "client/network_manager_answers.h"

#include <charconv>
#include <map>
#include <optional>
#include <string>

namespace orvane::client {
namespace {

constexpr std::string_view kEthernetSetting = "802-3-ethernet.cloned-mac-address";
constexpr std::string_view kWifiSetting = "802-11-wireless.cloned-mac-address";

// FIELD -> value for the fields asked for; lines of other forms (warnings
// nmcli adds) are passed over. None when a field asked for appears twice:
// nmcli -e no prints a connection's name as it is, and a name is its
// profile's maker's to choose, so a newline in it can write a line that
// looks like any field; nmcli prints the name before the uuid, the type and
// the settings, so neither the first nor the last of two can be trusted.
std::optional<std::map<std::string, std::string, std::less<>>> fieldsOf(
    std::string_view output, std::initializer_list<std::string_view> wanted) {
  std::map<std::string, std::string, std::less<>> fields;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view field = line.substr(0, colon);
    for (std::string_view name : wanted) {
      if (field != name) continue;
      if (fields.contains(field)) return std::nullopt;
      fields.emplace(std::string(field), std::string(line.substr(colon + 1)));
    }
  }
  return fields;
}

constexpr std::string_view kRepeatedField =
    "a field appears twice in NetworkManager's answer (a connection name with a line break?)";

// nmcli shows a value that is not set as "--" in some versions and modes,
// as nothing in others.
std::string unlessUnset(std::string value) { return value == "--" ? std::string() : value; }

}  // namespace

Result<ManagedDevice> readDeviceShow(std::string_view output) {
  auto read = fieldsOf(output, {"GENERAL.STATE", "GENERAL.CON-UUID", "GENERAL.CONNECTION"});
  if (!read) return Failure{std::string(kRepeatedField)};
  auto& fields = *read;
  const auto state = fields.find("GENERAL.STATE");
  if (state == fields.end()) return Failure{"no device state in NetworkManager's answer"};
  // "100 (connected)": the number, whatever the words' language.
  ManagedDevice device;
  const std::string& text = state->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), device.state);
  if (error != std::errc() || end == text.data() ||
      (end != text.data() + text.size() && *end != ' ')) {
    return Failure{"an unreadable device state in NetworkManager's answer"};
  }
  device.connectionUuid = unlessUnset(fields["GENERAL.CON-UUID"]);
  device.connectionName = unlessUnset(fields["GENERAL.CONNECTION"]);
  return device;
}

Result<Profile> readProfileShow(std::string_view output) {
  auto read =
      fieldsOf(output, {"connection.id", "connection.type", kEthernetSetting, kWifiSetting});
  if (!read) return Failure{std::string(kRepeatedField)};
  auto& fields = *read;
  if (!fields.contains("connection.type")) {
    return Failure{"no connection type in NetworkManager's answer"};
  }
  Profile profile;
  profile.name = fields["connection.id"];
  profile.type = fields["connection.type"];
  profile.ethernetClonedAddress = unlessUnset(fields[std::string(kEthernetSetting)]);
  profile.wifiClonedAddress = unlessUnset(fields[std::string(kWifiSetting)]);
  return profile;
}

std::optional<OverridingSetting> overridingSetting(const Profile& profile) {
  const bool wifi = profile.type == "802-11-wireless";
  const std::string& value = wifi ? profile.wifiClonedAddress : profile.ethernetClonedAddress;
  if (value.empty() || value == "preserve") return std::nullopt;
  return OverridingSetting{std::string(wifi ? kWifiSetting : kEthernetSetting), value};
}

}  // namespace orvane::client
