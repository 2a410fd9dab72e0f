// SPDX-License-Identifier: Apache-2.0
#include "client/startup_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "records/json_coding.h"

namespace orvane::client {
namespace {

using ::testing::ElementsAre;
using Outcome = StartupReport::Outcome;
using namespace std::chrono_literals;

// A scripted machine: discovery answers from `interfaces`, a change sets the
// current address unless `failChange` says otherwise, the clock moves only
// when the run sleeps, and `onPoll` may change the machine between polls.
struct FakeMachine {
  std::vector<NetworkInterface> interfaces;
  std::function<ClientOutcome(const std::string&, const std::string&)> failChange;
  std::function<void(int poll)> onPoll;
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> changes;
  std::vector<std::string> progress;
  std::map<std::string, std::string> kernelNames;  // device to kernel name
  int polls = 0;

  StartupEnvironment environment() {
    return {[this]() -> ClientOutcome {
              if (onPoll) onPoll(++polls);
              return ReplyData{JSONEncoder().encode(interfaces).value()};
            },
            [this](std::string_view address, std::string_view device) -> ClientOutcome {
              changes.push_back(std::string(device) + "=" + std::string(address));
              if (failChange) {
                if (auto failure = failChange(std::string(address), std::string(device));
                    failure.data() == nullptr || !failure.data()->bytes.empty()) {
                  return failure;
                }
              }
              MACResult result;
              result.interface = device;
              result.expected = address;
              for (NetworkInterface& i : interfaces) {
                if (i.id != device) continue;
                i.currentMAC = address;
                result.actual = address;
                result.verified = true;
                result.connected = i.connected;
                result.ipv4 = i.ipv4;
              }
              result.commandMessage = "ifconfig status 0: ";
              return ReplyData{JSONEncoder().encode(result).value()};
            },
            [](std::span<std::uint8_t> out) {
              std::fill(out.begin(), out.end(), 0x11);
              return true;
            },
            [] { return Result<std::string>(std::string(32, 's')); },
            [this] { return clock; },
            [this](std::chrono::milliseconds pause) {
              sleeps.push_back(pause);
              clock += pause;
            },
            [this](std::string_view waiting) { progress.emplace_back(waiting); },
            [this](const std::vector<std::string>& devices) {
              std::map<std::string, std::string> names;
              for (const std::string& device : devices) {
                if (kernelNames.contains(device)) names[device] = kernelNames[device];
              }
              return names;
            }};
  }
};

NetworkInterface interface(std::string id, bool connected, std::optional<std::string> ipv4,
                           bool defaultRoute) {
  NetworkInterface i;
  i.id = id;
  i.name = "Ethernet";
  i.hardwareMAC = "00:1b:21:00:00:0" + id.substr(2);
  i.currentMAC = i.hardwareMAC;
  i.connected = connected;
  i.ipv4 = std::move(ipv4);
  i.defaultRoute = defaultRoute;
  return i;
}

FakeMachine sandboxLike() {
  FakeMachine machine;
  machine.interfaces = {interface("en1", true, "10.0.1.2", false),
                        interface("en2", false, std::nullopt, false),
                        interface("en0", true, "10.0.0.2", true)};
  return machine;
}

StartupSettings settings(bool all, AddressRequest::Form policy = AddressRequest::Form::random,
                         std::chrono::milliseconds timeout = 5s) {
  StartupSettings s;
  s.applyToBoth = all;
  s.policy = policy;
  s.timeout = timeout;
  return s;
}

TEST(StartupRun, ChangesThePlansTargetsAndEndsWhenTheyAreInForce) {
  struct Case {
    const char* what;
    StartupSettings settings;
    std::vector<std::string> changes;
  } cases[] = {
      {"the default-route interface only", settings(false), {"en0=12:11:11:11:11:11"}},
      {"every connected interface, never a link that is down",
       settings(true),
       {"en1=12:11:11:11:11:11", "en0=12:11:11:11:11:11"}},
      {"reset puts the hardware address back",
       settings(false, AddressRequest::Form::reset),
       {"en0=00:1b:21:00:00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine machine = sandboxLike();
    const StartupReport report = runStartup(c.settings, machine.environment());
    EXPECT_EQ(report.outcome, Outcome::ready) << report.failure;
    EXPECT_EQ(machine.changes, c.changes);
    EXPECT_EQ(report.changes.size(), c.changes.size());
    EXPECT_EQ(report.discoveries, 2) << "one to plan, one to see the changes";
    EXPECT_TRUE(machine.sleeps.empty());
  }
}

TEST(StartupRun, BeforeTheNetworkEveryListedPortChangesAndNothingWaits) {
  // At boot before the network: every link down, no IPv4, no default route.
  FakeMachine machine;
  machine.interfaces = {interface("en1", false, std::nullopt, false),
                        interface("en0", false, std::nullopt, false)};
  StartupSettings before = settings(false);
  before.beforeNetwork = true;
  const StartupReport report = runStartup(before, machine.environment());
  EXPECT_EQ(report.outcome, Outcome::ready) << report.failure;
  EXPECT_EQ(machine.changes,
            (std::vector<std::string>{"en1=12:11:11:11:11:11", "en0=12:11:11:11:11:11"}));
  EXPECT_EQ(report.discoveries, 1);
  EXPECT_TRUE(machine.sleeps.empty());
  EXPECT_NE(startupJSON(report).find(R"("beforeNetwork":true)"), std::string::npos);
  // The journal's first line names the plan and the ports it changed.
  const std::string text = startupText(report);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Start-up run before the network (random addresses for every port): changed en1, en0.");

  // A change the interface does not show still fails the run.
  FakeMachine refusing;
  refusing.interfaces = machine.interfaces;
  refusing.failChange = [](const std::string&, const std::string& device) -> ClientOutcome {
    MACResult result;
    result.interface = device;
    result.expected = "12:11:11:11:11:11";
    result.actual = "00:1b:21:00:00:01";
    result.commandMessage =
        "ifconfig status 1: ifconfig: ioctl (SIOCSIFLLADDR): Device or resource busy";
    return ReplyData{JSONEncoder().encode(result).value()};
  };
  EXPECT_EQ(runStartup(before, refusing.environment()).outcome, Outcome::notVerified);

  // No port at all: nothing to do, and that ends well.
  FakeMachine empty;
  EXPECT_EQ(runStartup(before, empty.environment()).outcome, Outcome::ready);
}

TEST(StartupRun, WaitsWithAGrowingIntervalUntilReadyOrTheDeadline) {
  // en0 loses its IPv4 address with the change and gets it back at the
  // fifth poll.
  FakeMachine late = sandboxLike();
  late.onPoll = [&](int poll) {
    if (poll == 2) late.interfaces[2].ipv4.reset();
    if (poll == 5) late.interfaces[2].ipv4 = "10.0.0.2";
  };
  StartupSettings required = settings(false);
  required.ipv4RequiredDevices.insert("en0");
  EXPECT_EQ(runStartup(required, late.environment()).outcome, Outcome::ready);
  EXPECT_THAT(late.sleeps, ElementsAre(100ms, 200ms, 400ms));

  // It never does: the run ends at the deadline, the last pause cut to it.
  FakeMachine never = sandboxLike();
  never.onPoll = [&](int poll) {
    if (poll == 2) never.interfaces[2].ipv4.reset();
  };
  required.timeout = 2500ms;
  const StartupReport report = runStartup(required, never.environment());
  EXPECT_EQ(report.outcome, Outcome::deadlinePassed);
  EXPECT_THAT(never.sleeps, ElementsAre(100ms, 200ms, 400ms, 800ms, 1000ms));
  EXPECT_EQ(never.changes.size(), 1u) << "a target is changed once";

  // Without the requirement, the missing IPv4 address does not matter.
  FakeMachine without = sandboxLike();
  without.onPoll = [&](int) { without.interfaces[2].ipv4.reset(); };
  EXPECT_EQ(runStartup(settings(false), without.environment()).outcome, Outcome::ready);

  // No default route, nothing to change: the run waits for one to appear.
  FakeMachine unrouted = sandboxLike();
  unrouted.interfaces[2].defaultRoute = false;
  unrouted.onPoll = [&](int poll) {
    if (poll == 3) unrouted.interfaces[2].defaultRoute = true;
  };
  EXPECT_EQ(runStartup(settings(false), unrouted.environment()).outcome, Outcome::ready);
  EXPECT_EQ(unrouted.changes.size(), 1u);
  FakeMachine noRoute = sandboxLike();
  noRoute.interfaces[2].defaultRoute = false;
  EXPECT_EQ(runStartup(settings(false, AddressRequest::Form::random, 300ms), noRoute.environment())
                .outcome,
            Outcome::deadlinePassed);
}

// A required device may be named by its kernel name, as `ip` names it; a
// name that could mean two ports ends the run before anything changes.
TEST(StartupRun, RequiredDeviceMayBeNamedByItsKernelName) {
  FakeMachine late = sandboxLike();
  late.kernelNames = {{"en0", "enp0s3"}, {"en1", "wlp2s0"}};
  late.onPoll = [&](int poll) {
    if (poll == 2) late.interfaces[2].ipv4.reset();
    if (poll == 5) late.interfaces[2].ipv4 = "10.0.0.2";
  };
  StartupSettings required = settings(false);
  required.ipv4RequiredDevices.insert("enp0s3");
  EXPECT_EQ(runStartup(required, late.environment()).outcome, Outcome::ready);
  EXPECT_THAT(late.sleeps, ElementsAre(100ms, 200ms, 400ms)) << "waited for en0's IPv4 address";

  FakeMachine twice = sandboxLike();
  twice.kernelNames = {{"en0", "enp0s3"}, {"en1", "enp0s3"}};
  const StartupReport report = runStartup(required, twice.environment());
  EXPECT_EQ(report.outcome, Outcome::refused);
  EXPECT_EQ(report.failure, "enp0s3 could mean more than one port (en1, en0): name one of those");
  EXPECT_TRUE(twice.changes.empty());
}

// While it waits, the run says what for, at most once a second; when the
// deadline passes, it names the condition that did not hold.
TEST(StartupRun, SaysWhatItWaitsForAndWhichConditionFailed) {
  FakeMachine noIPv4 = sandboxLike();
  noIPv4.onPoll = [&](int poll) {
    if (poll == 2) noIPv4.interfaces[2].ipv4.reset();
  };
  StartupSettings required = settings(false, AddressRequest::Form::random, 3500ms);
  required.ipv4RequiredDevices.insert("en0");
  const StartupReport report = runStartup(required, noIPv4.environment());
  EXPECT_EQ(report.outcome, Outcome::deadlinePassed);
  EXPECT_EQ(report.waitingFor, "IPv4 missing on en0");
  // Polls at 0.1, 0.3, 0.7, 1.5, 2.5 and 3.5 s: told at the first, then a
  // second or more apart.
  EXPECT_THAT(noIPv4.progress, ElementsAre("waiting: IPv4 missing on en0 (0 s of 4)",
                                           "waiting: IPv4 missing on en0 (1 s of 4)",
                                           "waiting: IPv4 missing on en0 (2 s of 4)"));
  EXPECT_EQ(startupText(report).substr(startupText(report).rfind("Not ready")),
            "Not ready by the deadline: IPv4 missing on en0.\n");
  EXPECT_NE(startupJSON(report).find(R"("waitingFor":"IPv4 missing on en0")"), std::string::npos);

  struct Case {
    const char* what;
    std::function<void(FakeMachine&)> change;
    bool all;
    std::string waitingFor;
  } cases[] = {
      {"no default route", [](FakeMachine& m) { m.interfaces[2].defaultRoute = false; }, false,
       "no connected interface with the default route yet"},
      {"no connected interface",
       [](FakeMachine& m) {
         for (auto& i : m.interfaces) i.connected = false;
       },
       true, "no connected interface yet"},
      {"the address changed back",
       [](FakeMachine& m) {
         m.onPoll = [&m](int poll) {
           if (poll >= 2) m.interfaces[2].currentMAC = m.interfaces[2].hardwareMAC;
         };
       },
       false, "the new address of en0 not yet in force"},
      {"the link went down",
       [](FakeMachine& m) {
         m.onPoll = [&m](int poll) {
           if (poll >= 2) m.interfaces[2].connected = false;
         };
       },
       false, "the link of en0 is down"},
      {"the interface went away",
       [](FakeMachine& m) {
         m.onPoll = [&m](int poll) {
           if (poll == 2) m.interfaces.pop_back();
         };
       },
       false, "en0 is no longer listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine machine = sandboxLike();
    c.change(machine);
    const StartupReport failed =
        runStartup(settings(c.all, AddressRequest::Form::random, 500ms), machine.environment());
    EXPECT_EQ(failed.outcome, Outcome::deadlinePassed);
    EXPECT_EQ(failed.waitingFor, c.waitingFor);
  }
}

TEST(StartupRun, AFailedChangeEndsTheRunWithWhatHappened) {
  const std::string unverified =
      R"({"interface":"en1","expected":"12:11:11:11:11:11","actual":"00:1b:21:00:00:01",)"
      R"("verified":false,"connected":true,"commandMessage":"ifconfig status 1: busy"})";
  struct Case {
    const char* what;
    ClientOutcome answer;
    Outcome outcome;
  } cases[] = {
      {"not verified", ReplyData{unverified}, Outcome::notVerified},
      {"refused by the helper", ReplyError{"Interface does not exist"}, Outcome::helperError},
      {"no answer", ClientError{ClientError::Kind::timedOut, ""}, Outcome::clientError},
      {"unreadable", ReplyData{"{"}, Outcome::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine machine = sandboxLike();
    machine.failChange = [&](const std::string&, const std::string& device) -> ClientOutcome {
      return device == "en1" ? c.answer : ReplyData{""};
    };
    const StartupReport report = runStartup(settings(true), machine.environment());
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(machine.changes, std::vector<std::string>{"en1=12:11:11:11:11:11"})
        << "nothing after the failure";
    EXPECT_EQ(report.discoveries, 1);
    EXPECT_TRUE(machine.sleeps.empty());
  }

  // An address that cannot be chosen (the stable secret is refused).
  FakeMachine machine = sandboxLike();
  StartupEnvironment environment = machine.environment();
  environment.secret = [] { return Result<std::string>(Failure{"no"}); };
  const StartupReport report =
      runStartup(settings(false, AddressRequest::Form::stable), environment);
  EXPECT_EQ(report.outcome, Outcome::refused);
  EXPECT_TRUE(machine.changes.empty());
  EXPECT_EQ(report.failure, "no");
}

TEST(StartupRun, TheDocumentHoldsThePlanEachResultAndTheOutcome) {
  FakeMachine machine = sandboxLike();
  StartupSettings s = settings(true);
  s.ipv4RequiredDevices.insert("en1");
  const StartupReport report = runStartup(s, machine.environment());
  const std::string text = startupJSON(report);
  ASSERT_EQ(text.back(), '\n');
  const nlohmann::json document = nlohmann::json::parse(text);
  EXPECT_EQ(document["plan"]["applyToBoth"], true);
  EXPECT_EQ(document["plan"]["policy"], "random");
  EXPECT_EQ(document["plan"]["ipv4RequiredDevices"], nlohmann::json::array({"en1"}));
  EXPECT_EQ(document["plan"]["attemptedDevices"], nlohmann::json::array({"en1", "en0"}));
  ASSERT_EQ(document["changes"].size(), 2u);
  EXPECT_EQ(document["changes"][0]["requested"], "12:11:11:11:11:11");
  EXPECT_EQ(document["changes"][0]["result"]["verified"], true);
  EXPECT_EQ(document["changes"][0]["result"]["interface"], "en1");
  EXPECT_EQ(document["readiness"]["ready"], true);
  EXPECT_EQ(document["readiness"]["outcome"], "ready");
  EXPECT_EQ(document["readiness"]["interfaces"].size(), 3u);

  EXPECT_THAT(startupText(report), ::testing::HasSubstr("Ready"));
}

}  // namespace
}  // namespace orvane::client
