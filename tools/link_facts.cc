// SPDX-License-Identifier: Apache-2.0
#include "tools/link_facts.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#ifdef ORVANE_RECORDED_PERMANENT_ADDRESS_DIR
#include "base/file_bytes.h"
#endif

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

#ifdef ORVANE_RECORDED_PERMANENT_ADDRESS_DIR
// One file per device, its address as text on its first line, written by
// scripts/sandbox inside its private /run; read without iostreams: they
// would bring the whole C++ locale into a program that starts several times
// per request.
LinkLayerAddress recordedPermanentAddress(const std::string& device) {
  constexpr std::size_t kMaxRecordSize = 4096;
  Result<std::string> text =
      readWholeFile(ORVANE_RECORDED_PERMANENT_ADDRESS_DIR "/" + device, kMaxRecordSize);
  if (!text || text.value().empty()) return {};
  const std::string_view record = text.value();
  const auto parsed = parseEtherAddress(record.substr(0, record.find('\n')));
  if (!parsed) return {};
  return {parsed->begin(), parsed->end()};
}
#endif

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
#ifdef ORVANE_RECORDED_PERMANENT_ADDRESS_DIR
  facts.recordedPermanentAddress = recordedPermanentAddress(device);
#endif
  return facts;
}

}  // namespace orvane::tools
