// SPDX-License-Identifier: Apache-2.0
#include "helper/audit_log.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/io.h"

namespace orvane {
namespace {

// Past this many users with a limit, the spent limits are dropped.
constexpr std::size_t kTrackedRefusedUsers = 64;

}  // namespace

std::string quotedForLog(std::string_view text, std::size_t limit) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const std::string_view shown = text.substr(0, limit);
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  out += '"';
  if (shown.size() < text.size()) out += "...";
  return out;
}

namespace {

std::string actorFields(const Actor& actor) {
  return "uid=" + std::to_string(actor.uid) + " user=" + quotedForLog(actor.userName, 64) +
         " pid=" + std::to_string(actor.pid);
}

}  // namespace

std::string auditChangeLine(const Actor& actor, std::string_view before, const MACResult& result) {
  return "address change " + actorFields(actor) + " port=" + quotedForLog(result.interface, 64) +
         " before=" + quotedForLog(before, 64) + " after=" + quotedForLog(result.actual, 64) +
         " requested=" + quotedForLog(result.expected, 64) +
         " verified=" + (result.verified ? "yes" : "no");
}

std::string auditRefusalLine(std::string_view what, const Actor& actor, std::string_view reason) {
  return "refused " + std::string(what) + " " + actorFields(actor) +
         " reason=" + quotedForLog(reason, 256);
}

RefusalRateLimit::Decision RefusalRateLimit::admit(Clock::time_point now) {
  if (!started_ || now - windowStart_ >= interval_ || now < windowStart_) {
    started_ = true;
    windowStart_ = now;
    recorded_ = 0;
  }
  if (recorded_ >= perInterval_) {
    ++leftOut_;
    return {};
  }
  ++recorded_;
  Decision decision{true, leftOut_};
  leftOut_ = 0;
  return decision;
}

AuditLog::AuditLog(int fd) : fd_(fd) {}

void AuditLog::write(LogPriority priority, std::string_view line) {
  if (fd_ < 0) return;
  std::string bytes = "<" + std::to_string(static_cast<int>(priority)) + ">";
  bytes += line;
  bytes += '\n';
  // A record that cannot be written (standard error closed) does not stop
  // the request it records.
  (void)writeAll(fd_, bytes, "audit record");
}

void AuditLog::change(const Actor& actor, std::string_view before, const MACResult& result) {
  const std::string line = auditChangeLine(actor, before, result);
  MutexLock lock(mutex_);
  write(LogPriority::notice, line);
}

void AuditLog::refusal(std::string_view what, const Actor& actor, std::string_view reason) {
  const std::string line = auditRefusalLine(what, actor, reason);
  MutexLock lock(mutex_);
  const auto now = RefusalRateLimit::Clock::now();
  if (limits_.size() >= kTrackedRefusedUsers) {
    std::erase_if(limits_, [now](const auto& entry) { return entry.second.spent(now); });
  }
  RefusalRateLimit& limit =
      limits_.try_emplace(actor.uid, kRefusalsPerInterval, kRefusalInterval).first->second;
  const RefusalRateLimit::Decision decision = limit.admit(now);
  if (decision.leftOut > 0) {
    write(LogPriority::warning,
          std::to_string(decision.leftOut) + " refusals of uid=" + std::to_string(actor.uid) +
              " not recorded (more than " + std::to_string(kRefusalsPerInterval) + " in " +
              std::to_string(kRefusalInterval.count()) + " s)");
  }
  if (decision.record) write(LogPriority::warning, line);
}

std::string userNameOf(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return "";
  }
  return found->pw_name;
}

}  // namespace orvane
