// SPDX-License-Identifier: Apache-2.0
// ServiceLock: the lock every request of the helper runs under, handed from
// one request to the next in TurnOrder (root first, then the users in turn).
// Each waiter sleeps on a condition of its own and only the one chosen is
// woken: a release wakes one thread, however many wait.
//
// Not recursive. Held for a scope with ServiceTurn, which the thread-safety
// analysis sees.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "helper/turn_order.h"

namespace orvane {

class CAPABILITY("mutex") ServiceLock {
 public:
  ServiceLock() = default;
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;

  // Waits for the turn of a request made by `user`.
  void lock(uid_t user) ACQUIRE();
  // Hands the lock to the next waiter in turn, if any.
  void unlock() RELEASE();

  // For tests, which queue waiters in a known order without sleeping: how
  // many wait, and a wait until at least `count` do.
  std::size_t waitingForTesting() EXCLUDES(mutex_);
  void awaitWaitingForTesting(std::size_t count) EXCLUDES(mutex_);

 private:
  // Lives on its waiting thread's stack; `chosen` is written under `mutex_`.
  struct Waiter {
    CondVar turn;
    bool chosen = false;
  };

  Mutex mutex_;
  // Held from one lock() to its unlock(); passed straight to the chosen
  // waiter, so a thread arriving between cannot take it out of turn.
  bool held_ GUARDED_BY(mutex_) = false;
  TurnOrder<Waiter*> waiting_ GUARDED_BY(mutex_);
  std::size_t waitingCount_ GUARDED_BY(mutex_) = 0;
  CondVar queued_;  // for tests: notified as a waiter queues
};

// Holds a ServiceLock for its own lifetime.
class SCOPED_CAPABILITY ServiceTurn {
 public:
  ServiceTurn(ServiceLock& lock, uid_t user) ACQUIRE(lock) : lock_(lock) { lock_.lock(user); }
  ~ServiceTurn() RELEASE() { lock_.unlock(); }
  ServiceTurn(const ServiceTurn&) = delete;
  ServiceTurn& operator=(const ServiceTurn&) = delete;

 private:
  ServiceLock& lock_;
};

}  // namespace orvane
