// SPDX-License-Identifier: Apache-2.0
#include "protocol/mac_service_constants.h"

#include <string>

#include "protocol/mac_service_constants_settings.h"

namespace orvane::MACServiceConstants {
namespace {

std::string requirementFor(std::string_view identifier) {
  std::string text = "anchor apple generic and identifier \"";
  text += identifier;
  text += "\" and certificate leaf[subject.OU] = \"";
  text += settings::kTeamIdentifier;
  text += "\"";
  return text;
}

}  // namespace

std::string_view applicationIdentifier() { return settings::kApplicationIdentifier; }
std::string_view helperIdentifier() { return settings::kHelperIdentifier; }
std::string_view helperPlistName() { return settings::kHelperPlistName; }
std::string_view teamIdentifier() { return settings::kTeamIdentifier; }

std::string_view clientRequirement() {
  static const std::string text = requirementFor(applicationIdentifier());
  return text;
}

std::string_view helperRequirement() {
  static const std::string text = requirementFor(helperIdentifier());
  return text;
}

}  // namespace orvane::MACServiceConstants
