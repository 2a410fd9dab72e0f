// SPDX-License-Identifier: Apache-2.0
#include "helper/daemon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "helper/service.h"
#include "helper/service_test_support.h"
#include "platform/ipc/ipc_test_support.h"
#include "protocol/mac_service_constants.h"

namespace orvane {
namespace {

using namespace orvane::ipc::test;
using ::testing::Each;
using ::testing::ElementsAre;

constexpr std::string_view kName = "com.orvane.DaemonTest.helper";

std::unique_ptr<ipc::Listener> listen(const TemporaryDirectory& directory,
                                      std::shared_ptr<codesign::PeerVerifier> verifier,
                                      std::shared_ptr<Daemon> daemon) {
  auto listener =
      std::make_unique<ipc::Listener>(std::string(kName), std::move(verifier), directory.path());
  listener->setDelegate(std::move(daemon));
  EXPECT_TRUE(listener->resume());
  return listener;
}

TEST(Daemon, EveryConnectionGetsTheClientRequirementAndTheOneService) {
  TemporaryDirectory directory;
  auto verifier = std::make_shared<ScriptedVerifier>();
  auto service = std::make_shared<FakeService>();
  auto clientRequirement = readOnce(MACServiceConstants::clientRequirement());
  ASSERT_NE(clientRequirement, nullptr);
  auto daemon = std::make_shared<Daemon>(service, clientRequirement);
  auto listener = listen(directory, verifier, daemon);

  RawClient first(directory.path() + "/" + std::string(kName));
  RawClient second(directory.path() + "/" + std::string(kName));
  ASSERT_TRUE(first.handshake());
  ASSERT_TRUE(second.handshake());
  first.send(1, kDiscoverSelector, {});
  second.send(1, kSetAddressSelector, {"02:00:00:00:00:01", "en0"});
  ASSERT_TRUE(first.reply());
  ASSERT_TRUE(second.reply());

  EXPECT_THAT(verifier->requirements(),
              ElementsAre(clientRequirement.get(), clientRequirement.get()));
  EXPECT_THAT(service->calls(),
              ::testing::UnorderedElementsAre("discover", "set 02:00:00:00:00:01 en0"));
}

// Passes every request on to `inner`, counting those that reached it.
class CountingService final : public MACServiceProtocol {
 public:
  explicit CountingService(std::shared_ptr<MACServiceProtocol> inner) : inner_(std::move(inner)) {}
  void discoverWithReply(Reply reply) override {
    arrived();
    inner_->discoverWithReply(std::move(reply));
  }
  void setAddressOnDeviceWithReply(std::string address, std::string device, Reply reply) override {
    arrived();
    inner_->setAddressOnDeviceWithReply(std::move(address), std::move(device), std::move(reply));
  }
  // Waits until `count` requests have arrived; false after 20 s without.
  bool waitForArrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrivals_ >= count; });
  }

 private:
  void arrived() {
    std::lock_guard lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
  }
  const std::shared_ptr<MACServiceProtocol> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrivals_ = 0;
};

// The real Service behind the real endpoint: a request on a second
// connection reaches the one Service while the first one's tools run, and
// starts only after them. That the Service's lock holds a request that has
// reached it is service_test's to show.
TEST(Daemon, RequestsFromTwoClientsRunOneAtATime) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int started = 0;
  bool release = false;
  // A discovery runs its reads at once; its listing stands for the request:
  // two listings running at once are two requests at once.
  CommandRunner runner = [&](const std::string& path, const std::vector<std::string>& arguments) {
    if (arguments != std::vector<std::string>{"-listallhardwareports"}) {
      return CommandResult{1, path + " failed"};
    }
    std::unique_lock lock(mutex);
    ++running;
    int mine = ++started;
    changed.notify_all();
    EXPECT_EQ(running, 1) << "two requests ran at once";
    if (mine == 1) changed.wait(lock, [&] { return release; });
    --running;
    return CommandResult{1, "listing failed " + std::to_string(mine)};
  };

  TemporaryDirectory directory;
  auto service = std::make_shared<CountingService>(
      std::make_shared<Service>(runner, test::allowingAuthority(), test::unwrittenAudit()));
  auto daemon =
      std::make_shared<Daemon>(service, readOnce(MACServiceConstants::clientRequirement()));
  auto listener = listen(directory, std::make_shared<ScriptedVerifier>(), daemon);
  RawClient first(directory.path() + "/" + std::string(kName));
  RawClient second(directory.path() + "/" + std::string(kName));
  ASSERT_TRUE(first.handshake());
  ASSERT_TRUE(second.handshake());

  first.send(1, kDiscoverSelector, {});
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started == 1; });
  }
  second.send(2, kDiscoverSelector, {});
  ASSERT_TRUE(service->waitForArrivals(2));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 1);
    release = true;
    changed.notify_all();
  }

  auto firstReply = first.reply();
  auto secondReply = second.reply();
  ASSERT_TRUE(firstReply && secondReply);
  EXPECT_EQ(firstReply->outcome, ReplyOutcome(ReplyError{"listing failed 1"}));
  EXPECT_EQ(secondReply->outcome, ReplyOutcome(ReplyError{"listing failed 2"}));
}

}  // namespace
}  // namespace orvane
