// SPDX-License-Identifier: Apache-2.0
// Test support for the Service: an Authority that answers as scripted.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/audit_log.h"
#include "helper/authorization.h"

namespace orvane::test {

// Answers every check with `answer`; remembers who was asked about and for
// which action. With `hold()`, each check waits until `release()`: an
// authentication left pending.
class ScriptedAuthority final : public Authority {
 public:
  explicit ScriptedAuthority(
      Result<AuthorityAnswer, AuthorityFailure> answer = AuthorityAnswer::authorized)
      : answer_(std::move(answer)) {}

  Result<AuthorityAnswer, AuthorityFailure> check(const Requester& requester,
                                                  std::string_view actionId) override {
    std::unique_lock lock(mutex_);
    asked_.push_back({requester, std::string(actionId)});
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    return answer_;
  }

  struct Question {
    Requester requester;
    std::string actionId;
  };
  std::vector<Question> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `count` checks have begun.
  void waitForQuestions(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return asked_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Result<AuthorityAnswer, AuthorityFailure> answer_;
  std::vector<Question> asked_;
  bool held_ = false;
};

inline std::shared_ptr<Authority> allowingAuthority() {
  return std::make_shared<ScriptedAuthority>();
}

// A record that writes nowhere.
inline std::shared_ptr<AuditLog> unwrittenAudit() { return std::make_shared<AuditLog>(-1); }

}  // namespace orvane::test
