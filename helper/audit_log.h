// SPDX-License-Identifier: Apache-2.0
// The helper's record of who changed which address and who was refused:
// one line each on standard error, led by a syslog priority as sd-daemon(3)
// describes ("<5>"), which journald files under the helper's unit. A macOS
// build writes nothing here, as before: its AuditLog is one that is off.
//
// Everything in a line that a peer or a tool chose (a device name, an
// address, a reason quoting a path) is escaped and cut short, so a line
// can neither forge a second line nor carry bytes a terminal acts on.
// Refusals are rate-limited, so a flood of them cannot fill the journal;
// changes are not (each one ran the tools under the service lock).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "records/mac_result.h"

namespace orvane {

// The priorities of sd-daemon(3) that the record uses.
enum class LogPriority { warning = 4, notice = 5 };

// `text` between double quotes, at most `limit` bytes of it: printable ASCII
// as it is, except `"` and `\` as `\"` and `\\`; every other byte (controls,
// DEL, every byte of a character that is not ASCII) as `\xHH`. Cut texts end
// in "..." after the closing quote.
std::string quotedForLog(std::string_view text, std::size_t limit = 128);

// Who asked, as the admission found them. `userName` is empty when the
// user has no name (a user of a container's id range, say).
struct Actor {
  uid_t uid = static_cast<uid_t>(-1);
  std::string userName;
  pid_t pid = 0;
};

// One line, no priority and no newline:
//   address change uid=1000 user="alice" pid=4242 port="en1"
//     before="02:..:00" after="02:..:01" requested="02:..:01" verified=yes
// `before` is the address read before the change, empty when unread.
std::string auditChangeLine(const Actor& actor, std::string_view before, const MACResult& result);

// One line, no priority and no newline:
//   refused <what> uid=1000 user="bob" pid=4242 reason="not authorized"
std::string auditRefusalLine(std::string_view what, const Actor& actor, std::string_view reason);

// Lets at most `perInterval` refusals a fixed interval be recorded; counts
// the rest, to be told in one line with the first recorded after them.
// Pure: the caller passes the time and holds any lock.
class RefusalRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  RefusalRateLimit(std::size_t perInterval, Clock::duration interval)
      : perInterval_(perInterval), interval_(interval) {}

  struct Decision {
    bool record = false;
    // Refusals left out since the last recorded one; told once.
    std::uint64_t leftOut = 0;
  };
  Decision admit(Clock::time_point now);
  // Nothing to remember at `now`: its interval is over and nothing is left
  // to tell, so a fresh limit would decide the same.
  bool spent(Clock::time_point now) const {
    return leftOut_ == 0 && (!started_ || now - windowStart_ >= interval_);
  }

 private:
  const std::size_t perInterval_;
  const Clock::duration interval_;
  Clock::time_point windowStart_{};
  bool started_ = false;
  std::size_t recorded_ = 0;
  std::uint64_t leftOut_ = 0;
};

// The record's refusals: 20 a minute for each user at most (a burst of refusals is one
// event to diagnose, and a journal line is some 200 bytes, so a flood adds
// at most some 6 MB a day).
inline constexpr std::size_t kRefusalsPerInterval = 20;
inline constexpr std::chrono::seconds kRefusalInterval{60};

// The writer: whole lines with one write(2) each, so lines of several
// threads never interleave. Safe to use from any thread.
class AuditLog {
 public:
  // `fd` is borrowed (standard error in the helper); -1: record nothing.
  explicit AuditLog(int fd);

  void change(const Actor& actor, std::string_view before, const MACResult& result)
      EXCLUDES(mutex_);
  // `what`: "address change", "connection", ...
  void refusal(std::string_view what, const Actor& actor, std::string_view reason) EXCLUDES(mutex_);

 private:
  void write(LogPriority priority, std::string_view line);

  const int fd_;
  Mutex mutex_;
  // One limit for each user: one user refused again and again must not
  // silence the record of another's refusals. Spent limits are dropped once
  // there are many, so the map stays as small as the users refused lately.
  std::map<uid_t, RefusalRateLimit> limits_ GUARDED_BY(mutex_);
};

// The name of user `uid` from the system's user database, or "" when it
// has none. May ask a network directory: never call it under a lock.
std::string userNameOf(uid_t uid);

}  // namespace orvane
