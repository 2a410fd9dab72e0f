// SPDX-License-Identifier: Apache-2.0
#include "core/port.h"

#include <gtest/gtest.h>

namespace orvane::MACCore {
namespace {

TEST(Port, EqualityUsesCanonicalEquivalenceAndTheFlag) {
  const Port composed{"Caf\u00E9 Ethernet", "en1", "00:11:22:33:44:55", false};
  const Port decomposed{"Cafe\u0301 Ethernet", "en1", "00:11:22:33:44:55", false};
  EXPECT_EQ(composed, decomposed);

  Port other = composed;
  other.wifi = true;
  EXPECT_NE(composed, other);
  other = composed;
  other.device = "en2";
  EXPECT_NE(composed, other);
  other = composed;
  other.hardware = "00:11:22:33:44:56";
  EXPECT_NE(composed, other);
  other = composed;
  other.name = "caf\u00E9 Ethernet";
  EXPECT_NE(composed, other);
}

}  // namespace
}  // namespace orvane::MACCore
