#include "helper/capabilities.h"

#include <cap-ng.h>
#include <linux/capability.h>
#include <sys/prctl.h>

#include <algorithm>
#include <string>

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

// Done when the process's capabilities, as the kernel holds them now, are
// exactly the kept set; else how they differ.
Status onlyKeptHeld() {
  if (capng_get_caps_process() != 0) return Failure{"cannot read the process's capabilities"};
  for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
    const auto c = static_cast<unsigned>(capability);
    const bool effective = capng_have_capability(CAPNG_EFFECTIVE, c);
    const bool permitted = capng_have_capability(CAPNG_PERMITTED, c);
    const bool bounding = ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1;
    if (isKept(capability)) {
      if (!effective || !permitted || !bounding) return Failure{nameOf(capability) + " is missing"};
    } else if (effective || permitted || bounding) {
      return Failure{nameOf(capability) + " is still held"};
    }
    if (capng_have_capability(CAPNG_INHERITABLE, c) ||
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0) == 1) {
      return Failure{nameOf(capability) + " is still inheritable"};
    }
  }
  return {};
}

}  // namespace

std::vector<int> keptCapabilities() { return {CAP_NET_ADMIN, CAP_SYS_PTRACE}; }

Status keepOnlyNeededCapabilities() {
  // Under the service unit the manager has already cut the sets down, and
  // its system-call filter refuses capset(): nothing is left to do then.
  if (onlyKeptHeld()) return {};
  for (int capability : keptCapabilities()) {
    if (!capng_have_capability(CAPNG_PERMITTED, static_cast<unsigned>(capability))) {
      return Failure{"started without " + nameOf(capability) + ", which it needs"};
    }
  }

  capng_clear(CAPNG_SELECT_ALL);
  for (int capability : keptCapabilities()) {
    if (capng_update(
            CAPNG_ADD,
            static_cast<capng_type_t>(CAPNG_EFFECTIVE | CAPNG_PERMITTED | CAPNG_BOUNDING_SET),
            static_cast<unsigned>(capability)) != 0) {
      return Failure{"cannot select " + nameOf(capability)};
    }
  }
  if (capng_apply(CAPNG_SELECT_ALL) != 0) return Failure{"cannot drop capabilities"};
  // Read back what the kernel now holds, not what the library meant to do.
  return onlyKeptHeld();
}

}  // namespace orvane
