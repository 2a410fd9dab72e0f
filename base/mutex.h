// SPDX-License-Identifier: Apache-2.0
// The process's lock types, annotated for clang's thread-safety analysis
// (base/thread_annotations.h). std::mutex is not annotated in libstdc++, so
// shared state names a Mutex instead and the compiler checks its use.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace orvane {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a lock for its own lifetime: a Mutex, or another lock type that
// carries the annotations. std::lock_guard would take
// the lock unseen by the analysis.
template <typename Lock>
class SCOPED_CAPABILITY Locked {
 public:
  explicit Locked(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~Locked() RELEASE() { lock_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Lock& lock_;
};

using MutexLock = Locked<Mutex>;

// A condition variable. wait() is called with the Mutex held and returns
// with it held; every wait on one CondVar names the same Mutex. The Mutex is
// an argument, not bound at construction, so that the analysis sees which
// lock the call needs (it cannot see through a member reference).
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Waits for a notification (or a spurious wake-up), so a caller loops:
  // `while (!ready) condition.wait(mutex);`. A loop in the caller, not a
  // predicate here, keeps what it reads in sight of the analysis.
  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    condition_.wait(held);
    held.release();
  }
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace orvane
