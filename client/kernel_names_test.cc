// SPDX-License-Identifier: Apache-2.0
#include "client/kernel_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvane::client {
namespace {

TEST(KernelNamesTest, IsPortNameOnlyForTheHelpersForm) {
  for (const char* name : {"en0", "en1", "en12"}) EXPECT_TRUE(isPortName(name)) << name;
  for (const char* name : {"", "en", "enp3s0", "eno1", "eth0", "wlp2s0", "en1 ", "xen1", "en-1"}) {
    EXPECT_FALSE(isPortName(name)) << name;
  }
}

TEST(KernelNamesTest, TypedNameFindsThePortByEitherName) {
  const std::vector<std::string> devices = {"en1", "en2", "en3"};
  const std::map<std::string, std::string> kernel = {
      {"en1", "enp3s0"}, {"en2", "wlp2s0"}, {"en3", "en3"}};
  struct Case {
    const char* typed;
    const char* device;
  };
  for (const Case& c : {
           Case{"en1", "en1"},        // the helper's own name
           Case{"enp3s0", "en1"},     // the kernel's name of en1
           Case{"wlp2s0", "en2"},     // Wi-Fi alike
           Case{"en3", "en3"},        // a port whose kernel name is its own
           Case{"eth9", "eth9"},      // unknown: left for the helper to refuse
           Case{"ENP3S0", "ENP3S0"},  // names are exact, as the kernel's are
       }) {
    Result<std::string> found = deviceForName(c.typed, devices, kernel);
    ASSERT_TRUE(found.ok()) << c.typed;
    EXPECT_EQ(found.value(), c.device) << c.typed;
  }
}

// A name that could mean two ports is never guessed at: the change would go
// to a port the user did not mean.
TEST(KernelNamesTest, NameThatCouldMeanTwoPortsIsRefusedNamingThem) {
  const std::vector<std::string> devices = {"en1", "en2", "en5"};
  struct Case {
    const char* typed;
    std::map<std::string, std::string> kernel;
    const char* error;
  };
  for (const Case& c : {
           Case{"enp3s0",
                {{"en1", "enp3s0"}, {"en2", "enp3s0"}},
                "enp3s0 could mean more than one port (en1, en2): name one of those"},
           Case{"en1",
                {{"en5", "en1"}},
                "en1 could mean more than one port (en1, en5): name one of those"},
       }) {
    Result<std::string> found = deviceForName(c.typed, devices, c.kernel);
    ASSERT_FALSE(found.ok()) << c.typed;
    EXPECT_EQ(found.error().reason, c.error);
  }
}

}  // namespace
}  // namespace orvane::client
