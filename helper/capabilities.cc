// SPDX-License-Identifier: Apache-2.0
#include "helper/capabilities.h"

#include "base/system_failure.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

// The kernel's own calls, not a capability library: libcap-ng reads
// /proc/self/status several times and walks every capability twice for
// this, and is one more shared library to load at every start. What is done
// here is small enough to read.

namespace orvane {
namespace {

constexpr const char* kNames[] = {
    "cap_chown",
    "cap_dac_override",
    "cap_dac_read_search",
    "cap_fowner",
    "cap_fsetid",
    "cap_kill",
    "cap_setgid",
    "cap_setuid",
    "cap_setpcap",
    "cap_linux_immutable",
    "cap_net_bind_service",
    "cap_net_broadcast",
    "cap_net_admin",
    "cap_net_raw",
    "cap_ipc_lock",
    "cap_ipc_owner",
    "cap_sys_module",
    "cap_sys_rawio",
    "cap_sys_chroot",
    "cap_sys_ptrace",
    "cap_sys_pacct",
    "cap_sys_admin",
    "cap_sys_boot",
    "cap_sys_nice",
    "cap_sys_resource",
    "cap_sys_time",
    "cap_sys_tty_config",
    "cap_mknod",
    "cap_lease",
    "cap_audit_write",
    "cap_audit_control",
    "cap_setfcap",
    "cap_mac_override",
    "cap_mac_admin",
    "cap_syslog",
    "cap_wake_alarm",
    "cap_block_suspend",
    "cap_audit_read",
    "cap_perfmon",
    "cap_bpf",
    "cap_checkpoint_restore",
};

std::string nameOf(int capability) {
  if (capability >= 0 && capability < static_cast<int>(std::size(kNames)))
    return kNames[capability];
  return "capability " + std::to_string(capability);
}

std::uint64_t bit(int capability) { return std::uint64_t{1} << capability; }

std::uint64_t maskOf(const std::vector<int>& capabilities) {
  std::uint64_t mask = 0;
  for (int capability : capabilities) mask |= bit(capability);
  return mask;
}

// The highest capability the running kernel knows, which may be above the
// one these headers know; every one of them must go.
int lastCapability() {
  int last = CAP_LAST_CAP;
  while (last < 63 && ::prctl(PR_CAPBSET_READ, last + 1, 0, 0, 0) >= 0) ++last;
  while (last > 0 && ::prctl(PR_CAPBSET_READ, last, 0, 0, 0) < 0) --last;
  return last;
}

struct Held {
  std::uint64_t effective = 0;
  std::uint64_t permitted = 0;
  std::uint64_t inheritable = 0;
  std::uint64_t bounding = 0;
  std::uint64_t ambient = 0;
};

std::optional<Held> readHeld(int last) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return std::nullopt;
  auto join = [&](std::uint32_t __user_cap_data_struct::*set) {
    return std::uint64_t{data[0].*set} | std::uint64_t{data[1].*set} << 32;
  };
  Held held{join(&__user_cap_data_struct::effective), join(&__user_cap_data_struct::permitted),
            join(&__user_cap_data_struct::inheritable)};
  // The kernel keeps every ambient capability both permitted and
  // inheritable, so only the inheritable ones can be ambient.
  for (int capability = 0; capability <= last; ++capability) {
    if (::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1) held.bounding |= bit(capability);
    if ((held.inheritable & bit(capability)) != 0 &&
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0) == 1) {
      held.ambient |= bit(capability);
    }
  }
  return held;
}

// Done when the sets are exactly the kept ones; else the first difference.
Status onlyKeptHeld(const Held& held, int last) {
  const std::uint64_t kept = maskOf(keptCapabilities());
  const std::uint64_t tools = maskOf(toolCapabilities());
  for (int capability = 0; capability <= last; ++capability) {
    const std::uint64_t b = bit(capability);
    const bool inBoth = (held.effective & held.permitted & b) != 0;
    const bool inEither = ((held.effective | held.permitted) & b) != 0;
    if ((kept & b) != 0 && !inBoth) return Failure{nameOf(capability) + " is missing"};
    if ((kept & b) == 0 && inEither) return Failure{nameOf(capability) + " is still held"};
    if ((tools & b) != 0 && (held.bounding & b) == 0) {
      return Failure{nameOf(capability) + " is missing from the bounding set"};
    }
    if ((tools & b) == 0 && (held.bounding & b) != 0) {
      return Failure{nameOf(capability) + " is still in the bounding set"};
    }
    if (((held.inheritable | held.ambient) & b) != 0)
      return Failure{nameOf(capability) + " is still inheritable"};
  }
  return {};
}

}  // namespace

std::vector<int> keptCapabilities() {
  return {CAP_NET_ADMIN, CAP_SYS_PTRACE, CAP_SETUID, CAP_SETGID, CAP_KILL};
}

std::vector<int> toolCapabilities() { return {CAP_NET_ADMIN}; }

Status keepOnlyNeededCapabilities() {
  const int last = lastCapability();
  std::optional<Held> held = readHeld(last);
  if (!held) return systemFailure("cannot read the process's capabilities");
  if (onlyKeptHeld(*held, last)) return {};
  for (int capability : keptCapabilities()) {
    if ((held->permitted & bit(capability)) == 0) {
      return Failure{"started without " + nameOf(capability) + ", which it needs"};
    }
  }

  // The bounding set first: dropping from it takes CAP_SETPCAP, which the
  // capset below gives up. What leaves the bounding set stays held in the
  // permitted set until then.
  const std::uint64_t kept = maskOf(keptCapabilities());
  const std::uint64_t tools = maskOf(toolCapabilities());
  for (int capability = 0; capability <= last; ++capability) {
    if ((held->bounding & bit(capability)) == 0 || (tools & bit(capability)) != 0) continue;
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      return systemFailure("cannot drop " + nameOf(capability) + " from the bounding set");
    }
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
    data[i].effective = data[i].permitted = static_cast<std::uint32_t>(kept >> (32 * i));
  }
  if (::syscall(SYS_capset, &header, data) != 0) return systemFailure("cannot drop capabilities");
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    return systemFailure("cannot clear the ambient capabilities");
  }

  // Read back what the kernel now holds, not what the calls meant to do.
  held = readHeld(last);
  if (!held) return systemFailure("cannot read the process's capabilities");
  return onlyKeptHeld(*held, last);
}

}  // namespace orvane
