// SPDX-License-Identifier: Apache-2.0
#include "helper/service_lock.h"

#include <optional>

namespace orvane {

void ServiceLock::lock(uid_t user) {
  MutexLock guard(mutex_);
  if (!held_) {
    held_ = true;
    return;
  }
  Waiter self;
  waiting_.push(user, &self);
  ++waitingCount_;
  queued_.notifyAll();
  while (!self.chosen) self.turn.wait(mutex_);
}

void ServiceLock::unlock() {
  MutexLock guard(mutex_);
  std::optional<Waiter*> next = waiting_.pop();
  if (!next) {
    held_ = false;
    return;
  }
  // Notified under `mutex_`: the waiter cannot see `chosen`, return and
  // end its Waiter before this call is done with it.
  --waitingCount_;
  (*next)->chosen = true;
  (*next)->turn.notifyOne();
}

std::size_t ServiceLock::waitingForTesting() {
  MutexLock guard(mutex_);
  return waitingCount_;
}

void ServiceLock::awaitWaitingForTesting(std::size_t count) {
  MutexLock guard(mutex_);
  while (waitingCount_ < count) queued_.wait(mutex_);
}

}  // namespace orvane
