// SPDX-License-Identifier: Apache-2.0
#include "helper/audit_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/unique_fd.h"

namespace orvane {
namespace {

TEST(AuditLogTest, QuotedTextsCannotEndTheFieldOrTheLine) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string quoted;
  };
  for (const Case& c : std::vector<Case>{
           {"en1", 64, R"("en1")"},
           {"", 64, R"("")"},
           {R"(a"b\c)", 64, R"("a\"b\\c")"},
           // A second line forged in a device name stays on this one.
           {"en1\n<2>address change uid=0", 64, R"("en1\x0a<2>address change uid=0")"},
           {std::string("\x1b[2J\x7f\0", 6), 64, R"("\x1b[2J\x7f\x00")"},
           // Every byte of a character that is not ASCII, and bytes that are
           // not UTF-8 at all.
           {"caf\xc3\xa9 \xff", 64, R"("caf\xc3\xa9 \xff")"},
           {"abcdef", 3, R"("abc"...)"},
           {"abc", 3, R"("abc")"},
       }) {
    EXPECT_EQ(quotedForLog(c.text, c.limit), c.quoted) << c.text;
  }
}

TEST(AuditLogTest, LinesNameTheActorThePortAndBothAddresses) {
  const Actor alice{1000, "alice", 4242};
  MACResult result;
  result.interface = "en1";
  result.expected = "02:11:22:33:44:55";
  result.actual = "02:11:22:33:44:55";
  result.verified = true;
  EXPECT_EQ(auditChangeLine(alice, "00:11:22:33:44:55", result),
            R"(address change uid=1000 user="alice" pid=4242 port="en1" )"
            R"(before="00:11:22:33:44:55" after="02:11:22:33:44:55" )"
            R"(requested="02:11:22:33:44:55" verified=yes)");
  EXPECT_EQ(auditRefusalLine("connection", Actor{33, "", 7}, "the peer's executable /tmp/x\n"),
            R"(refused connection uid=33 user="" pid=7 reason="the peer's executable /tmp/x\x0a")");
}

TEST(AuditLogTest, RefusalsPastTheLimitAreCountedAndToldWithTheNextRecorded) {
  using Clock = RefusalRateLimit::Clock;
  RefusalRateLimit limit(2, std::chrono::seconds(60));
  const Clock::time_point start{std::chrono::hours(1)};
  struct Step {
    std::chrono::seconds at;
    bool recorded;
    std::uint64_t leftOut;
  };
  for (const Step& s : std::vector<Step>{
           {std::chrono::seconds(0), true, 0},
           {std::chrono::seconds(1), true, 0},
           {std::chrono::seconds(2), false, 0},
           {std::chrono::seconds(59), false, 0},
           // A new interval: recorded again, with the two left out told once.
           {std::chrono::seconds(60), true, 2},
           {std::chrono::seconds(61), true, 0},
           {std::chrono::seconds(62), false, 0},
           {std::chrono::seconds(200), true, 1},
       }) {
    const RefusalRateLimit::Decision decision = limit.admit(start + s.at);
    EXPECT_EQ(decision.record, s.recorded) << s.at.count();
    EXPECT_EQ(decision.leftOut, s.leftOut) << s.at.count();
  }
}

// What `write` makes an AuditLog write, read back from a pipe.
template <typename Write>
std::string recorded(Write write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  {
    AuditLog log(writeEnd.get());
    write(log);
  }
  writeEnd.reset();
  Result<std::string> text = readToEnd(readEnd.get(), 1 << 20);
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : std::string();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++count;
  return count;
}

TEST(AuditLogTest, AFloodOfRefusalsIsCutToTheLimitAndChangesAreNot) {
  const std::string text = recorded([](AuditLog& log) {
    for (int i = 0; i < 1000; ++i) log.refusal("connection", Actor{1000, "mallory", i}, "flood");
    MACResult result;
    result.interface = "en1";
    for (std::size_t i = 0; i < kRefusalsPerInterval + 5; ++i)
      log.change(Actor{0, "root", 1}, "", result);
  });
  EXPECT_EQ(occurrences(text, "<4>refused connection"), kRefusalsPerInterval);
  EXPECT_EQ(occurrences(text, "<5>address change"), kRefusalsPerInterval + 5);
}

// The limit is each user's: one user refused again and again (polkit says
// no to them, over and over) must not silence the record of another user's
// refusals, which would otherwise go unrecorded for the rest of the minute.
TEST(AuditLogTest, OneUsersFloodDoesNotSilenceAnotherUsersRefusals) {
  const std::string text = recorded([](AuditLog& log) {
    for (int i = 0; i < 1000; ++i) log.refusal("connection", Actor{1000, "mallory", i}, "flood");
    log.refusal("connection", Actor{1001, "bob", 7}, "the peer process is being traced");
    log.refusal("connection", Actor{1000, "mallory", 1}, "flood");
  });
  EXPECT_NE(text.find("uid=1001 user=\"bob\" pid=7 reason=\"the peer process is being "
                      "traced\""),
            std::string::npos);
  EXPECT_EQ(occurrences(text, "user=\"mallory\""), kRefusalsPerInterval);
}

}  // namespace
}  // namespace orvane
