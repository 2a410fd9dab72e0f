// SPDX-License-Identifier: Apache-2.0
#include "command/tool_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

CommandRunner answering(CommandResult answer) {
  return [answer](const std::string&, const std::vector<std::string>&) { return answer; };
}

TEST(ToolCommandsTest, ALaunchFailureNamesTheToolDirectoryAndOtherRunsPassUnchanged) {
  const std::string launchError = std::string(kNetworksetupPath) + ": No such file or directory";
  const CommandResult failed = run(answering({-1, launchError}), portListing());
  EXPECT_EQ(failed.status, -1);
  if (kToolDirectory.empty()) {
    EXPECT_EQ(failed.output, launchError);
  } else {
    EXPECT_EQ(failed.output, launchError + " (the orvane package installs its network tools in " +
                                 std::string(kToolDirectory) + "; reinstall it)");
  }
  for (const CommandResult& ran : {CommandResult{1, "ifconfig: interface en9 does not exist\n"},
                                   CommandResult{0, ""}, CommandResult{127, "not found\n"}}) {
    EXPECT_EQ(run(answering(ran), interfaceRead("en9")), ran);
  }
}

TEST(ToolCommandsTest, EveryToolLivesInTheToolDirectoryWhenThePackageShipsThem) {
  if (kToolDirectory.empty()) GTEST_SKIP() << "this build runs the system's own tools";
  const std::string prefix = std::string(kToolDirectory) + "/";
  for (const CommandLine& line : {portListing(), routeLookup(), interfaceRead("en0"),
                                  changeCommand("en0", "02:00:00:00:00:01")}) {
    EXPECT_EQ(line.path.rfind(prefix, 0), 0u) << line.path;
  }
}

}  // namespace
}  // namespace orvane
