// SPDX-License-Identifier: Apache-2.0
#include "tools/link_change.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvane::tools {
namespace {

constexpr std::array<std::uint8_t, 6> kAddress = {0x02, 0x4f, 0x52, 0x56, 0x0a, 0x01};

// A link whose driver answers as scripted; records every operation in order.
struct ScriptedLink {
  bool up = true;
  bool busyWhileUp = true;  // the driver refuses a new address while up (EBUSY)
  int addressError = 0;     // another refusal of the address, up or down
  int downError = 0;
  int upError = 0;
  std::vector<std::string> steps = {};

  LinkOperations operations() {
    return {
        [this](const std::string& name) -> NetlinkResult<LinkState> {
          if (name != "en1") return NetlinkError{ENODEV};
          LinkState link;
          link.index = 7;
          link.name = "enp3s0";
          link.flags = up ? 0x1 : 0;
          return link;
        },
        [this](int index, const std::array<std::uint8_t, 6>&) -> NetlinkStatus {
          steps.push_back("address " + std::to_string(index));
          if (busyWhileUp && up) return NetlinkError{EBUSY};
          if (addressError != 0) return NetlinkError{addressError};
          return {};
        },
        [this](int index, bool wantUp) -> NetlinkStatus {
          steps.push_back(std::string(wantUp ? "up " : "down ") + std::to_string(index));
          if (const int error = wantUp ? upError : downError; error != 0)
            return NetlinkError{error};
          up = wantUp;
          return {};
        },
    };
  }
};

std::string describe(const StatusOf<ChangeFailure>& outcome) {
  if (!outcome) {
    return std::string(outcome.error().step) + " " + std::to_string(outcome.error().code);
  }
  return "ok";
}

TEST(LinkChange, ABusyLinkIsTakenDownChangedAndBroughtBackUpOnlyIfItWasUp) {
  struct Case {
    const char* what;
    ScriptedLink link;
    std::string outcome;
    std::vector<std::string> steps;
    bool upAfterwards;
  } cases[] = {
      {"live change accepted (veth)", {.busyWhileUp = false}, "ok", {"address 7"}, true},
      {"busy while up", {}, "ok", {"address 7", "down 7", "address 7", "up 7"}, true},
      {"down already: never brought up", {.up = false}, "ok", {"address 7"}, false},
      {"down and refusing: no retry",
       {.up = false, .busyWhileUp = false, .addressError = EADDRNOTAVAIL},
       "SIOCSIFLLADDR " + std::to_string(EADDRNOTAVAIL),
       {"address 7"},
       false},
      {"refused for another reason while up: left up, no retry",
       {.busyWhileUp = false, .addressError = EPERM},
       "SIOCSIFLLADDR " + std::to_string(EPERM),
       {"address 7"},
       true},
      {"refused while down too: brought back up, the refusal reported",
       {.addressError = EADDRNOTAVAIL},
       "SIOCSIFLLADDR " + std::to_string(EADDRNOTAVAIL),
       {"address 7", "down 7", "address 7", "up 7"},
       true},
      {"cannot take it down: nothing more",
       {.downError = EPERM},
       "SIOCSIFFLAGS " + std::to_string(EPERM),
       {"address 7", "down 7"},
       true},
      {"changed but cannot bring it back up",
       {.upError = ENETDOWN},
       "SIOCSIFFLAGS " + std::to_string(ENETDOWN),
       {"address 7", "down 7", "address 7", "up 7"},
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StatusOf<ChangeFailure> outcome = changeLinkAddress("en1", kAddress, c.link.operations());
    EXPECT_EQ(describe(outcome), c.outcome);
    EXPECT_EQ(c.link.steps, c.steps);
    EXPECT_EQ(c.link.up, c.upAfterwards);
  }
}

TEST(LinkChange, AnUnknownLinkIsNoDeviceAndNothingIsTouched) {
  ScriptedLink link;
  EXPECT_EQ(describe(changeLinkAddress("en9", kAddress, link.operations())),
            "SIOCSIFLLADDR " + std::to_string(ENODEV));
  EXPECT_TRUE(link.steps.empty());
}

}  // namespace
}  // namespace orvane::tools
