// SPDX-License-Identifier: Apache-2.0
#include "helper/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/unique_fd.h"
#include "helper/service_test_support.h"
#include "operations/operations_test_support.h"
#include "protocol/protocol_test_support.h"
#include "records/json_coding.h"

namespace orvane {

namespace {

using test::changeLine;
using test::configuration;
using test::listingLine;
using test::portBlock;
using test::readLine;
using test::routeAnswer;
using test::routeLine;
using test::RunLine;
using test::ScriptedRunner;

// Collects every call of one request's reply callback.
class ReplyCapture {
 public:
  Reply reply() {
    return Reply([this](ReplyOutcome outcome) { outcomes_.push_back(std::move(outcome)); });
  }
  // The one answer the request gave; fails the test on none or several.
  ReplyOutcome only() const {
    EXPECT_EQ(outcomes_.size(), 1u);
    return outcomes_.empty() ? ReplyOutcome(ReplyError{"no reply"}) : outcomes_.front();
  }

 private:
  std::vector<ReplyOutcome> outcomes_;
};

TEST(ServiceTest, DiscoveryAnswersTheEncodedListOrTheListingOutput) {
  const std::string oneEthernet = portBlock("Ethernet", "en1", "00:11:22:33:44:55");
  struct Case {
    const char* label;
    CommandResult listing;
    ReplyOutcome reply;
  };
  for (const Case& c : {
           Case{"one interface",
                {0, oneEthernet},
                ReplyData{R"([{"id":"en1","name":"Ethernet","wifi":false,)"
                          R"("hardwareMAC":"00:11:22:33:44:55","currentMAC":"00:11:22:33:44:55",)"
                          R"("connected":true,"ipv4":"10.0.0.2","defaultRoute":true}])"}},
           Case{"no accepted interface", {0, "Hardware Port: Bluetooth PAN\n"}, ReplyData{"[]"}},
           Case{"listing failed", {1, "listing failed\n"}, ReplyError{"listing failed\n"}},
       }) {
    ScriptedRunner script;
    script.on(listingLine(), c.listing);
    script.on(routeLine(), {0, routeAnswer("en1")});
    script.on(readLine("en1"), {0, configuration("en1", "00:11:22:33:44:55", "10.0.0.2", true)});
    Service service(script.runner(), test::allowingAuthority(), test::unwrittenAudit());
    ReplyCapture capture;
    service.discoverWithReply(capture.reply());
    EXPECT_EQ(capture.only(), c.reply) << c.label;
  }
}

TEST(ServiceTest, AddressChangeAnswersTheResultOrTheRefusalText) {
  struct Case {
    const char* label;
    std::string address;
    std::string device;
    ReplyOutcome reply;
    std::size_t runs;
  };
  for (const Case& c : {
           Case{"refused address", "02:00:00:00:00:00", "en1",
                ReplyError{"Invalid unicast MAC address"}, 0},
           // Passed as received: the service neither trims nor lower-cases.
           Case{"untrimmed address", " 02:11:22:33:44:55", "en1",
                ReplyError{"Invalid unicast MAC address"}, 0},
           // The listing and the read of every interface run together first.
           Case{"refused device", "02:11:22:33:44:55", "En1",
                ReplyError{"Not a recognized Ethernet or Wi-Fi device"}, 2},
           Case{"failed change still a result", "02:11:22:33:44:55", "en1",
                ReplyData{R"({"interface":"en1","expected":"02:11:22:33:44:55",)"
                          R"("actual":"00:11:22:33:44:55","verified":false,"connected":true,)"
                          R"("commandMessage":"ifconfig status 1: ifconfig: not permitted"})"},
                5},
       }) {
    ScriptedRunner script;
    script.on(listingLine(), {0, portBlock("Ethernet", "en1", "00:11:22:33:44:55")});
    script.on(readLine("en1"), {0, configuration("en1", "00:11:22:33:44:55", "", true)});
    script.on(changeLine("en1", "02:11:22:33:44:55"), {1, "ifconfig: not permitted\n"});
    Service service(script.runner(), test::allowingAuthority(), test::unwrittenAudit());
    ReplyCapture capture;
    service.setAddressOnDeviceWithReply(c.address, c.device, capture.reply());
    EXPECT_EQ(capture.only(), c.reply) << c.label;
    EXPECT_EQ(script.runs().size(), c.runs) << c.label;
  }
}

// Whether thread `tid` of this process sleeps in the kernel on a futex, as a
// thread does that waits for a lock or a condition variable.
bool sleepsOnAFutex(pid_t tid) {
  UniqueFd fd(::open(("/proc/self/task/" + std::to_string(tid) + "/syscall").c_str(),
                     O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << "this test reads which call a thread waits in from /proc";
  if (!fd.valid()) return true;
  Result<std::string> text = readToEnd(fd.get(), 4096);
  if (!text) return false;
  // The call's number, or "running".
  return std::strtol(text.value().c_str(), nullptr, 10) == SYS_futex &&
         text.value().rfind("running", 0) != 0;
}

// Waits until the thread `tid` has either finished its request (`done`) or
// is held waiting, in the kernel, where only the service's lock can hold it.
void waitUntilFinishedOrHeld(pid_t tid, const std::atomic<bool>& done) {
  while (!done && !sleepsOnAFutex(tid)) std::this_thread::yield();
}

// Runs `request` on another thread and reports whether it finished; a lock
// left taken would keep it waiting for ever.
bool finishesOnAnotherThread(std::function<void()> request) {
  auto done = std::async(std::launch::async, std::move(request));
  return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

TEST(ServiceTest, FailedAndThrowingRequestsReleaseTheLock) {
  // A request's tool lines run together on threads of their own, so the
  // runner is called from several at once.
  std::atomic<bool> throwOnNextRun = false;
  ScriptedRunner script;
  script.on(listingLine(), {1, "listing failed\n"});
  CommandRunner scripted = script.runner();
  Service service(
      [&](const std::string& path, const std::vector<std::string>& arguments) {
        if (throwOnNextRun.exchange(false)) throw std::runtime_error("runner broke");
        return scripted(path, arguments);
      },
      test::allowingAuthority(), test::unwrittenAudit());

  ReplyCapture failed;
  service.discoverWithReply(failed.reply());
  EXPECT_EQ(failed.only(), ReplyOutcome(ReplyError{"listing failed\n"}));

  // An operation that throws still answers once, and nothing leaves the service.
  throwOnNextRun = true;
  ReplyCapture thrown;
  ASSERT_TRUE(finishesOnAnotherThread([&] { service.discoverWithReply(thrown.reply()); }));
  EXPECT_EQ(thrown.only(), ReplyOutcome(ReplyError{std::string(kUnansweredReplyText)}));

  ReplyCapture next;
  ASSERT_TRUE(finishesOnAnotherThread(
      [&] { service.setAddressOnDeviceWithReply("02:11:22:33:44:55", "en1", next.reply()); }));
  EXPECT_EQ(next.only(), ReplyOutcome(ReplyError{"Not a recognized Ethernet or Wi-Fi device"}));
}

// The second request reaches the service while the first is inside a tool
// run; its first tool may run only after the first request's reply.
TEST(ServiceTest, SecondRequestStartsOnlyAfterTheFirstReply) {
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool firstRunEntered = false;
  bool gateOpen = false;
  auto log = [&](std::string event) {
    std::lock_guard<std::mutex> guard(m);
    events.push_back(std::move(event));
    changed.notify_all();
  };

  // A request's reads run at once; its listing stands for it here, the
  // others answer at once and are not recorded.
  Service service(
      [&](const std::string& path, const std::vector<std::string>&) {
        if (path != ORVANE_NETWORKSETUP_PATH) return CommandResult{1, "failed\n"};
        std::unique_lock<std::mutex> guard(m);
        events.push_back("run " + path);
        if (!firstRunEntered) {
          firstRunEntered = true;
          changed.notify_all();
          changed.wait(guard, [&] { return gateOpen; });
        }
        return CommandResult{1, "listing failed\n"};
      },
      test::allowingAuthority(), test::unwrittenAudit());

  std::thread first(
      [&] { service.discoverWithReply(Reply([&](ReplyOutcome) { log("reply first"); })); });
  {
    std::unique_lock<std::mutex> guard(m);
    changed.wait(guard, [&] { return firstRunEntered; });
  }
  std::atomic<pid_t> secondThread = 0;
  std::atomic<bool> secondDone = false;
  std::thread second([&] {
    secondThread = ::gettid();
    log("second calls");
    service.setAddressOnDeviceWithReply("02:11:22:33:44:55", "en1",
                                        Reply([&](ReplyOutcome) { log("reply second"); }));
    secondDone = true;
  });
  {
    std::unique_lock<std::mutex> guard(m);
    changed.wait(guard, [&] {
      return std::find(events.begin(), events.end(), "second calls") != events.end();
    });
  }
  // The gate opens once the second request is held at the service's lock,
  // or, were that lock missing, has run its tool and replied already.
  waitUntilFinishedOrHeld(secondThread, secondDone);
  {
    std::lock_guard<std::mutex> guard(m);
    gateOpen = true;
    changed.notify_all();
  }
  first.join();
  second.join();

  EXPECT_EQ(events,
            (std::vector<std::string>{
                std::string("run ") + ORVANE_NETWORKSETUP_PATH, "second calls", "reply first",
                std::string("run ") + ORVANE_NETWORKSETUP_PATH, "reply second"}));
}

// A request whose client leaves while it waits for the lock runs nothing:
// the check comes after the lock is taken, not when the request arrived.
TEST(ServiceTest, RequestWhoseClientLeftWhileWaitingRunsNoTool) {
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::string> runs;
  bool gateOpen = false;
  Service service(
      [&](const std::string& path, const std::vector<std::string>& arguments) {
        std::unique_lock<std::mutex> guard(m);
        runs.push_back(path + (arguments.empty() ? "" : " " + arguments.front()));
        changed.notify_all();
        changed.wait(guard, [&] { return gateOpen; });
        return CommandResult{1, "listing failed\n"};
      },
      test::allowingAuthority(), test::unwrittenAudit());

  std::thread first([&] { service.discoverWithReply(Reply([](ReplyOutcome) {})); });
  {
    std::unique_lock<std::mutex> guard(m);
    changed.wait(guard, [&] { return !runs.empty(); });
  }
  std::atomic<bool> clientThere = true;
  std::atomic<int> awaitedAsked = 0;
  std::promise<pid_t> waitingThread;
  std::atomic<bool> waitingDone = false;
  ReplyCapture second;
  std::thread waiting([&] {
    waitingThread.set_value(::gettid());
    service.setAddressOnDeviceWithReply(
        "02:11:22:33:44:55", "en1",
        Reply([&](ReplyOutcome outcome) { second.reply().send(std::move(outcome)); },
              [&] {
                ++awaitedAsked;
                return clientThere.load();
              }));
    waitingDone = true;
  });
  // The second request is queued behind the lock; its client gives up.
  waitUntilFinishedOrHeld(waitingThread.get_future().get(), waitingDone);
  clientThere = false;
  {
    std::lock_guard<std::mutex> guard(m);
    gateOpen = true;
    changed.notify_all();
  }
  first.join();
  waiting.join();

  EXPECT_EQ(second.only(), ReplyOutcome(ReplyError{std::string(kRequesterGoneText)}));
  EXPECT_GE(awaitedAsked.load(), 1);
  std::lock_guard<std::mutex> guard(m);
  // The first request's reads alone (they run at once, in any order).
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{
                      std::string(ORVANE_IFCONFIG_PATH) + " -a",
                      std::string(ORVANE_NETWORKSETUP_PATH) + " -listallhardwareports",
                      std::string(ORVANE_ROUTE_PATH) + " -n"}));
}

// No operation yields text that is not UTF-8, so the writing failure is
// reached through the encoding step itself.
TEST(ServiceTest, EncodingFailureAnswersTheEncoderErrorAndNoData) {
  MACResult result;
  result.interface = "en1\xFF";
  result.expected = "02:11:22:33:44:55";
  const auto encoderResult = JSONEncoder().encode(result);
  ASSERT_FALSE(encoderResult.ok());
  const std::string description = encoderResult.error().reason;
  EXPECT_FALSE(description.empty());
  EXPECT_EQ(encodedReply(result), ReplyOutcome(ReplyError{description}));
  EXPECT_EQ(replyOutcome(AddressChangeOutcome(result)), ReplyOutcome(ReplyError{description}));

  std::vector<NetworkInterface> list(1);
  list[0].id = "en0";
  list[0].name = "Wi-Fi \xC3";
  const auto listResult = JSONEncoder().encode(list);
  ASSERT_FALSE(listResult.ok());
  EXPECT_EQ(replyOutcome(DiscoveryOutcome(list)),
            ReplyOutcome(ReplyError{listResult.error().reason}));
}

TEST(ReplyTest, SendsOnceAndAnswersWhenDroppedUnsent) {
  ReplyCapture sent;
  {
    Reply reply = sent.reply();
    Reply moved(std::move(reply));  // the moved-from reply must not answer
    std::move(moved).send(ReplyData{"[]"});
  }
  EXPECT_EQ(sent.only(), ReplyOutcome(ReplyData{"[]"}));

  ReplyCapture dropped;
  { Reply reply = dropped.reply(); }
  EXPECT_EQ(dropped.only(), ReplyOutcome(ReplyError{std::string(kUnansweredReplyText)}));
}

}  // namespace
}  // namespace orvane
