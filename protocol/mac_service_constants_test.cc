// SPDX-License-Identifier: Apache-2.0
#include "protocol/mac_service_constants.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

namespace constants = MACServiceConstants;

TEST(MACServiceConstants, IdentifiersFollowFromTheBuildSettings) {
  EXPECT_EQ(constants::applicationIdentifier(), ORVANE_TEST_APPLICATION_IDENTIFIER);
  EXPECT_EQ(constants::teamIdentifier(), ORVANE_TEST_TEAM_IDENTIFIER);
  EXPECT_EQ(constants::helperIdentifier(),
            std::string(ORVANE_TEST_APPLICATION_IDENTIFIER) + ".helper");
  EXPECT_EQ(constants::helperPlistName(),
            std::string(ORVANE_TEST_APPLICATION_IDENTIFIER) + ".helper.plist");
}

TEST(MACServiceConstants, RequirementTextsHaveTheExactForm) {
  const std::string app = ORVANE_TEST_APPLICATION_IDENTIFIER;
  const std::string team = ORVANE_TEST_TEAM_IDENTIFIER;
  EXPECT_EQ(constants::clientRequirement(), "anchor apple generic and identifier \"" + app +
                                                "\" and certificate leaf[subject.OU] = \"" + team +
                                                "\"");
  EXPECT_EQ(constants::helperRequirement(), "anchor apple generic and identifier \"" + app +
                                                ".helper\" and certificate leaf[subject.OU] = \"" +
                                                team + "\"");
}

TEST(MACServiceConstants, RequirementIsOneTextUnderConcurrentFirstUse) {
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&slot] { slot = constants::clientRequirement().data(); });
  }
  for (auto& t : threads) t.join();
  for (const char* p : seen) EXPECT_EQ(p, constants::clientRequirement().data());
}

}  // namespace
}  // namespace orvane
