#include "helper/capabilities.h"

#include <cap-ng.h>
#include <linux/capability.h>
#include <sys/prctl.h>

#include <algorithm>

namespace orvane {
namespace {

std::string nameOf(int capability) {
  const char* name = capng_capability_to_name(static_cast<unsigned>(capability));
  return name != nullptr ? "cap_" + std::string(name) : "capability " + std::to_string(capability);
}

bool isKept(int capability) {
  const std::vector<int> kept = keptCapabilities();
  return std::find(kept.begin(), kept.end(), capability) != kept.end();
}

// How the process's capabilities, as the kernel holds them now, differ from
// the kept set; nothing when they are exactly it.
std::optional<std::string> differenceFromKept() {
  if (capng_get_caps_process() != 0) return std::string("cannot read the process's capabilities");
  for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
    const auto c = static_cast<unsigned>(capability);
    const bool effective = capng_have_capability(CAPNG_EFFECTIVE, c);
    const bool permitted = capng_have_capability(CAPNG_PERMITTED, c);
    const bool bounding = ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1;
    if (isKept(capability)) {
      if (!effective || !permitted || !bounding) return nameOf(capability) + " is missing";
    } else if (effective || permitted || bounding) {
      return nameOf(capability) + " is still held";
    }
    if (capng_have_capability(CAPNG_INHERITABLE, c) ||
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0) == 1) {
      return nameOf(capability) + " is still inheritable";
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<int> keptCapabilities() { return {CAP_NET_ADMIN, CAP_SYS_PTRACE}; }

std::optional<std::string> keepOnlyNeededCapabilities() {
  // Under the service unit the manager has already cut the sets down, and
  // its system-call filter refuses capset(): nothing is left to do then.
  if (!differenceFromKept()) return std::nullopt;
  for (int capability : keptCapabilities()) {
    if (!capng_have_capability(CAPNG_PERMITTED, static_cast<unsigned>(capability))) {
      return "started without " + nameOf(capability) + ", which it needs";
    }
  }

  capng_clear(CAPNG_SELECT_ALL);
  for (int capability : keptCapabilities()) {
    if (capng_update(
            CAPNG_ADD,
            static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED | CAPNG_BOUNDING_SET),
            static_cast<unsigned>(capability)) != 0) {
      return "cannot select " + nameOf(capability);
    }
  }
  if (capng_apply(CAPNG_SELECT_ALL) != 0) return std::string("cannot drop capabilities");
  // Read back what the kernel now holds, not what the library meant to do.
  return differenceFromKept();
}

}  // namespace orvane
