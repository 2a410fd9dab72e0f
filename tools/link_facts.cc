// SPDX-License-Identifier: Apache-2.0
#include "tools/link_facts.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace orvane::tools {
namespace {

bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

LinkLayerAddress recordedPermanentAddress(const std::string& device) {
  std::ifstream file(std::string(kRecordedPermanentAddressDir) + "/" + device);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  const auto parsed = parseEtherAddress(line);
  if (!parsed) return {};
  return {parsed->begin(), parsed->end()};
}

}  // namespace

LinkFacts readLinkFacts(const std::string& device) {
  LinkFacts facts;
  if (!isValidDeviceName(device)) return facts;
  const std::string sysfs = "/sys/class/net/" + device;
  facts.wireless = isDirectory(sysfs + "/wireless") || exists(sysfs + "/phy80211");
  facts.hasDevice = exists(sysfs + "/device");
  // A USB adapter is not built in: its device's path runs through a USB bus.
  char resolved[PATH_MAX];
  if (facts.hasDevice && ::realpath((sysfs + "/device").c_str(), resolved) != nullptr) {
    facts.removable = std::string_view(resolved).find("/usb") != std::string_view::npos;
  }
  facts.recordedPermanentAddress = recordedPermanentAddress(device);
  return facts;
}

}  // namespace orvane::tools
