// FairLock: a lock that lets its waiters in in the order they asked, so under
// load no request waits behind every later one. Not recursive; usable with
// std::lock_guard.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvane {

class FairLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard guard(mutex_);
    ++serving_;
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;     // guarded by mutex_
};

}  // namespace orvane
