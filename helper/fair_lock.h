// SPDX-License-Identifier: Apache-2.0
// FairLock: a lock that lets its waiters in in the order they asked, so under
// load no request waits behind every later one. Not recursive; held for a
// scope with Locked<FairLock> (base/mutex.h), which the analysis sees.
#pragma once

#include <cstdint>

#include "base/mutex.h"

namespace orvane {

class CAPABILITY("mutex") FairLock {
 public:
  void lock() ACQUIRE() {
    MutexLock guard(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    while (serving_ != ticket) turn_.wait(mutex_);
  }
  void unlock() RELEASE() {
    MutexLock guard(mutex_);
    ++serving_;
    turn_.notifyAll();
  }

 private:
  Mutex mutex_;
  CondVar turn_;
  std::uint64_t nextTicket_ GUARDED_BY(mutex_) = 0;
  std::uint64_t serving_ GUARDED_BY(mutex_) = 0;
};

}  // namespace orvane
