// SPDX-License-Identifier: Apache-2.0
#include "helper/service_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helper/turn_order.h"
#include "protocol/mac_service_protocol.h"

namespace orvane {
namespace {

constexpr uid_t kRoot = 0;

// Pushes `arrivals` (user, label) in order, then pops everything.
std::vector<std::string> orderOf(const std::vector<std::pair<uid_t, std::string>>& arrivals) {
  TurnOrder<std::string> order;
  for (const auto& [user, label] : arrivals) order.push(user, label);
  std::vector<std::string> taken;
  while (std::optional<std::string> next = order.pop()) taken.push_back(*next);
  EXPECT_TRUE(order.empty());
  return taken;
}

TEST(TurnOrderTest, RootFirstThenUsersInTurnEachInOrder) {
  struct Case {
    const char* label;
    std::vector<std::pair<uid_t, std::string>> arrivals;
    std::vector<std::string> order;
  };
  for (const Case& c : {
           Case{"one user keeps its order",
                {{1000, "a1"}, {1000, "a2"}, {1000, "a3"}},
                {"a1", "a2", "a3"}},
           Case{"root goes before every user, whenever it came",
                {{1000, "a1"}, {1001, "b1"}, {kRoot, "r1"}, {1000, "a2"}, {kRoot, "r2"}},
                {"r1", "r2", "a1", "b1", "a2"}},
           Case{
               "a user's many requests alternate with another's",
               {{1000, "a1"}, {1000, "a2"}, {1000, "a3"}, {1000, "a4"}, {1001, "b1"}, {1001, "b2"}},
               {"a1", "b1", "a2", "b2", "a3", "a4"}},
           Case{"users take turns in the order they joined",
                {{1002, "c1"}, {1000, "a1"}, {1001, "b1"}, {1000, "a2"}, {1002, "c2"}},
                {"c1", "a1", "b1", "c2", "a2"}},
           Case{"an unknown user is an ordinary user, not root",
                {{1000, "a1"}, {Requester::kUnknownUser, "u1"}, {kRoot, "r1"}},
                {"r1", "a1", "u1"}},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(orderOf(c.arrivals), c.order);
  }
}

TEST(TurnOrderTest, UserWhoseQueueEmptiedJoinsAtTheEndOfTheRound) {
  TurnOrder<std::string> order;
  order.push(1000, "a1");
  order.push(1001, "b1");
  EXPECT_EQ(order.pop(), "a1");  // 1000 has nothing left and leaves the round
  order.push(1002, "c1");
  order.push(1000, "a2");  // joins again, behind 1002
  EXPECT_EQ(order.pop(), "b1");
  EXPECT_EQ(order.pop(), "c1");
  EXPECT_EQ(order.pop(), "a2");
  EXPECT_EQ(order.pop(), std::nullopt);
}

// Threads queue on a held lock one at a time (each is known to wait before
// the next starts), then the lock is released and the order they ran in is
// read back. A waiter woken out of turn would break the order, and one
// never woken would hang the test.
TEST(ServiceLockTest, HandsTheLockOnInTurn) {
  ServiceLock lock;
  std::mutex logMutex;
  std::vector<std::string> ran;
  std::vector<std::thread> threads;

  lock.lock(1000);  // the request running while the others queue
  const std::vector<std::pair<uid_t, std::string>> arrivals = {
      {1000, "a1"}, {1000, "a2"}, {1000, "a3"}, {1001, "b1"}, {kRoot, "r1"}, {1002, "c1"}};
  for (const auto& [user, label] : arrivals) {
    const std::size_t before = lock.waitingForTesting();
    threads.emplace_back([&, user = user, label = label] {
      const ServiceTurn turn(lock, user);
      const std::lock_guard logged(logMutex);
      ran.push_back(label);
    });
    lock.awaitWaitingForTesting(before + 1);
  }
  lock.unlock();
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(ran, (std::vector<std::string>{"r1", "a1", "b1", "c1", "a2", "a3"}));
  // Free again: taken at once.
  const ServiceTurn again(lock, 1000);
}

}  // namespace
}  // namespace orvane
