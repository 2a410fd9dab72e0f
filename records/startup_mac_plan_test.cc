// SPDX-License-Identifier: Apache-2.0
#include "records/startup_mac_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

NetworkInterface interface(std::string id, bool connected, bool defaultRoute) {
  return {id,        "Ethernet " + id, false,       "00:11:22:33:44:55", "00:11:22:33:44:55",
          connected, std::nullopt,     defaultRoute};
}

std::vector<std::string> ids(const std::vector<NetworkInterface>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}

TEST(StartupMACPlan, SingleTargetTakesOnlyTheConnectedDefaultRoute) {
  const std::vector<NetworkInterface> routedLast = {
      interface("en1", true, false), interface("en2", false, false), interface("en0", true, true)};
  StartupMACPlan plan(false);
  EXPECT_THAT(ids(plan.targets(routedLast)), ElementsAre("en0"));
  EXPECT_FALSE(plan.singleTargetAttempted());

  const std::vector<NetworkInterface> routedDown = {interface("en1", true, false),
                                                    interface("en0", false, true)};
  EXPECT_THAT(plan.targets(routedDown), IsEmpty());

  // One attempt on any device, listed or not, ends the plan.
  plan.markAttempted("en9");
  EXPECT_TRUE(plan.singleTargetAttempted());
  EXPECT_THAT(plan.targets(routedLast), IsEmpty());
}

TEST(StartupMACPlan, ApplyToBothTakesEveryConnectedInterfaceNotYetAttempted) {
  const std::vector<NetworkInterface> list = {
      interface("en0", true, true), interface("en1", false, false), interface("en2", true, false)};
  StartupMACPlan plan(true);
  EXPECT_THAT(ids(plan.targets(list)), ElementsAre("en0", "en2"));
  plan.markAttempted("en0");
  EXPECT_THAT(ids(plan.targets(list)), ElementsAre("en2"));
  plan.markAttempted("en2");
  EXPECT_THAT(plan.targets(list), IsEmpty());
  EXPECT_FALSE(plan.singleTargetAttempted());
}

TEST(StartupMACPlan, AttemptedDevicesHoldEachNameOnce) {
  StartupMACPlan plan(true, DeviceNameSet{"en0", "en0"});
  EXPECT_EQ(plan.attemptedDevices().size(), 1u);
  plan.markAttempted("en0");
  EXPECT_EQ(plan.attemptedDevices().size(), 1u);

  // Canonically equivalent names are one name, for membership and targets alike.
  plan.setAttemptedDevices(DeviceNameSet{"caf\u00E9", "cafe\u0301", "Caf\u00E9"});
  EXPECT_EQ(plan.attemptedDevices().size(), 2u);
  EXPECT_THAT(plan.targets({interface("cafe\u0301", true, true), interface("en0", true, false)}),
              ::testing::SizeIs(1));
}

constexpr const char* kAddress = "02:aa:bb:cc:dd:ee";

// The inputs of isReady, set up so that every condition holds for en0.
struct Inputs {
  std::map<std::string, std::string> requested = {{"en0", kAddress}};
  DeviceNameSet ipv4Required;
  std::vector<NetworkInterface> interfaces = {connectedWith(kAddress)};
  std::map<std::string, MACResult> results = {
      {"en0", MACResult{"en0", kAddress, kAddress, true, true, std::nullopt, "ok"}}};

  static NetworkInterface connectedWith(const std::string& address) {
    NetworkInterface en0 = interface("en0", true, true);
    en0.currentMAC = address;
    return en0;
  }
  bool ready() const {
    return StartupExitReadiness::isReady(requested, ipv4Required, interfaces, results);
  }
};

TEST(IsReady, TrueWhenEveryConditionHolds) { EXPECT_TRUE(Inputs().ready()); }

TEST(IsReady, EachFailingConditionMakesItFalse) {
  const std::vector<std::pair<const char*, std::function<void(Inputs&)>>> breaches = {
      {"nothing requested", [](auto& in) { in.requested.clear(); }},
      {"no such interface", [](auto& in) { in.interfaces.clear(); }},
      {"no result", [](auto& in) { in.results.clear(); }},
      {"not verified", [](auto& in) { in.results.at("en0").verified = false; }},
      {"expected differs", [](auto& in) { in.results.at("en0").expected = "02:aa:bb:cc:dd:ef"; }},
      {"current address differs",
       [](auto& in) { in.interfaces[0].currentMAC = "02:00:00:00:00:01"; }},
      {"same address, other text form",
       [](auto& in) { in.requested["en0"] = "02:AA:BB:CC:DD:EE"; }},
      {"link down", [](auto& in) { in.interfaces[0].connected = false; }},
      {"IPv4 required and absent", [](auto& in) { in.ipv4Required.insert("en0"); }},
      {"second device not met", [](auto& in) { in.requested["en1"] = kAddress; }},
  };
  for (const auto& [label, breach] : breaches) {
    Inputs in;
    breach(in);
    EXPECT_FALSE(in.ready()) << label;
  }
}

TEST(IsReady, Ipv4PresenceMattersOnlyForRequiredDevices) {
  Inputs in;
  in.ipv4Required.insert("en1");  // another device: en0's missing IPv4 is not looked at
  EXPECT_TRUE(in.ready());
  in.ipv4Required.insert("en0");
  EXPECT_FALSE(in.ready());
  in.interfaces[0].ipv4 = "";  // an empty text counts as present
  EXPECT_TRUE(in.ready());
}

TEST(IsReady, FirstInterfaceWithTheIdDecides) {
  Inputs in;
  NetworkInterface stale = in.interfaces[0];
  stale.connected = false;
  in.interfaces.insert(in.interfaces.begin(), stale);
  EXPECT_FALSE(in.ready());
  std::swap(in.interfaces[0], in.interfaces[1]);
  EXPECT_TRUE(in.ready());
}

TEST(IsReady, DeviceNamesMatchByCanonicalEquivalence) {
  const std::string composed = "caf\u00E9";
  const std::string decomposed = "cafe\u0301";
  Inputs in;
  in.interfaces[0].id = composed;
  in.interfaces[0].ipv4 = "10.0.0.2";
  in.results = {{decomposed, in.results.at("en0")}};
  in.requested = {{decomposed, kAddress}};
  in.ipv4Required.insert(composed);
  EXPECT_TRUE(in.ready());
  in.interfaces[0].ipv4.reset();
  EXPECT_FALSE(in.ready());
}

}  // namespace
}  // namespace orvane
