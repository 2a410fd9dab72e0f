// SPDX-License-Identifier: Apache-2.0
// Each case runs in a child process (gtest's exit tests): giving up
// capabilities cannot be undone, and the test process needs its own.
#include "helper/capabilities.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace orvane {
namespace {

// The Cap* lines of /proc/self/status, as the kernel holds the sets.
std::string capabilityLines() {
  std::ifstream status("/proc/self/status");
  std::string line, lines;
  while (std::getline(status, line)) {
    if (line.rfind("Cap", 0) == 0) lines += line + "\n";
  }
  return lines;
}

// Runs the drop and ends the child: status 0 and the sets it left on
// standard error, or status 1 and why not.
[[noreturn]] void keepAndReport() {
  Status kept = keepOnlyNeededCapabilities();
  std::fputs(kept ? capabilityLines().c_str() : (kept.error().reason + "\n").c_str(), stderr);
  std::_Exit(kept ? 0 : 1);
}

// Takes `dropped` out of the effective and permitted sets and makes
// `inheritable` the inheritable set (capabilities 0 to 31).
void changeSets(std::uint32_t dropped, std::uint32_t inheritable) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) std::_Exit(3);
  data[0].effective &= ~dropped;
  data[0].permitted &= ~dropped;
  data[0].inheritable = inheritable;
  if (::syscall(SYS_capset, &header, data) != 0) std::_Exit(3);
}

// CAP_KILL is 5, CAP_SETGID 6, CAP_SETUID 7, CAP_NET_ADMIN 12, CAP_SYS_PTRACE
// 19: the helper holds the five, its bounding set (all that the tools it runs can
// get) only CAP_NET_ADMIN.
constexpr const char* kOnlyKept =
    "CapInh:\t0000000000000000\nCapPrm:\t00000000000810e0\nCapEff:\t00000000000810e0\n"
    "CapBnd:\t0000000000001000\nCapAmb:\t0000000000000000\n";

class CapabilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root's capabilities to give them up";
  }
};

// Inheritable and ambient capabilities, which tools would receive, go too.
TEST_F(CapabilitiesTest, KeepsOnlyTheNeededOnesInEverySet) {
  EXPECT_EXIT(
      {
        changeSets(0, 1u << CAP_NET_ADMIN);
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0) std::_Exit(3);
        keepAndReport();
      },
      ::testing::ExitedWithCode(0), std::string("^") + kOnlyKept + "$");
}

// With the sets already cut, it succeeds again without a change.
TEST_F(CapabilitiesTest, SetsAlreadyCutAreDone) {
  EXPECT_EXIT(
      {
        if (!keepOnlyNeededCapabilities()) std::_Exit(2);
        keepAndReport();
      },
      ::testing::ExitedWithCode(0), std::string("^") + kOnlyKept + "$");
}

TEST_F(CapabilitiesTest, RefusesWhatItCannotKeep) {
  // Without CAP_NET_ADMIN in the permitted set it could never change an
  // address.
  EXPECT_EXIT(
      {
        changeSets(1u << CAP_NET_ADMIN, 0);
        keepAndReport();
      },
      ::testing::ExitedWithCode(1), "^started without cap_net_admin, which it needs\n$");
  // Held but outside the bounding set: the tools could not have it.
  EXPECT_EXIT(
      {
        ::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0);
        keepAndReport();
      },
      ::testing::ExitedWithCode(1), "^cap_net_admin is missing from the bounding set\n$");
  // Started, as the service unit starts it, with the bounding set cut to
  // what the helper holds but without CAP_SETPCAP: it cannot keep
  // CAP_KILL, CAP_SETGID, CAP_SETUID and CAP_SYS_PTRACE out of its tools' reach, so it
  // does not serve.
  EXPECT_EXIT(
      {
        constexpr std::uint32_t kKept = (1u << CAP_NET_ADMIN) | (1u << CAP_SYS_PTRACE) |
                                        (1u << CAP_SETUID) | (1u << CAP_SETGID) | (1u << CAP_KILL);
        for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
          if (capability >= 32 || (kKept >> capability & 1) == 0) {
            ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
          }
        }
        changeSets(~kKept, 0);
        keepAndReport();
      },
      ::testing::ExitedWithCode(1), "^cannot drop cap_kill from the bounding set: .*\n$");
}

}  // namespace
}  // namespace orvane
