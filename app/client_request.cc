// SPDX-License-Identifier: Apache-2.0
#include "app/client_request.h"

namespace orvane::app {

std::vector<std::string> listArguments(const std::string& program) {
  return {program, "--json", "list"};
}

Result<std::vector<std::string>> actionArguments(const std::string& program, const Action& action) {
  if (action.device.empty()) return Failure{"no device named"};
  // Options of `set` come before "--"; the device and the address after it,
  // so neither is read as an option whatever it holds.
  std::vector<std::string> argv = {program, "--json", "set"};
  std::string address;
  switch (action.kind) {
    case ActionKind::randomize:
      address = "random";
      break;
    case ActionKind::randomizeKeepingVendor:
      argv.push_back("--keep-vendor");
      address = "random";
      break;
    case ActionKind::stable:
      if (!action.label.empty()) argv.push_back("--label=" + action.label);
      address = "stable";
      break;
    case ActionKind::reset:
      address = "reset";
      break;
    case ActionKind::setTyped:
      if (action.address.empty()) return Failure{"no address typed"};
      address = action.address;
      break;
  }
  argv.push_back("--");
  argv.push_back(action.device);
  argv.push_back(address);
  return argv;
}

}  // namespace orvane::app
