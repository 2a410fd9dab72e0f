// SPDX-License-Identifier: Apache-2.0
#include "client/verified_helper_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <variant>

#include "base/io.h"
#include "base/unique_fd.h"
#include "platform/codesign/signature/file_bytes.h"
#include "platform/codesign/signature/trust_anchors.h"

namespace orvane::client {

using codesign::FileIdentity;
using codesign::readWholeFile;
using codesign::VerifiedCodeCache;
namespace {

// A record holds a requirement and the anchors' PEM; anything larger was
// not written by this code.
constexpr std::size_t kMaxRecordSize = 64 * 1024;

std::chrono::seconds sinceBoot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec);
}

// This boot's identity: mount IDs and inode numbers are not kept across a
// reboot, so neither is a record. The kernel gives the 36 characters and a
// line end in one read.
std::optional<std::string> bootId() {
  UniqueFd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char text[64];
  Result<std::size_t> n = readFull(fd.get(), text, sizeof text);
  if (!n || n.value() != 37 || text[36] != '\n') return std::nullopt;
  return std::string(text, 36);
}

template <typename... Numbers>
void appendNumbers(std::string& text, Numbers... numbers) {
  ((text += ' ', text += std::to_string(numbers)), ...);
}

}  // namespace

VerifiedHelperRecord::VerifiedHelperRecord(std::string file)
    : VerifiedHelperRecord(std::move(file), std::string(codesign::TrustAnchors::builtInPem()),
                           sinceBoot, [] { return std::chrono::system_clock::now(); }) {}

VerifiedHelperRecord::VerifiedHelperRecord(std::string file, std::string anchorsPem,
                                           BootClock bootClock,
                                           VerifiedCodeCache::WallClock wallClock)
    : file_(std::move(file)),
      anchorsPem_(std::move(anchorsPem)),
      bootClock_(std::move(bootClock)),
      wallClock_(std::move(wallClock)) {}

std::optional<FileIdentity> VerifiedHelperRecord::eligibleIdentity(int fd) const {
  return codesign::eligibleFileIdentity(fd, wallClock_());
}

std::optional<std::string> VerifiedHelperRecord::key(const FileIdentity& identity,
                                                     std::string_view requirement) const {
  const auto boot = bootId();
  if (!boot) return std::nullopt;
  std::string text = "orvane verified helper 1\nboot " + *boot + "\nfile";
  appendNumbers(text, identity.mountId, identity.deviceMajor, identity.deviceMinor, identity.inode,
                identity.size, identity.mode, identity.owner, identity.group, identity.attributes,
                identity.changedSeconds, identity.changedNanoseconds, identity.modifiedSeconds,
                identity.modifiedNanoseconds, identity.bornSeconds, identity.bornNanoseconds,
                identity.filesystemType);
  // Lengths first, so that no two requirements and anchors give one text.
  text += "\nrequirement " + std::to_string(requirement.size()) + "\n";
  text += requirement;
  text += "\nanchors " + std::to_string(anchorsPem_.size()) + "\n";
  text += anchorsPem_;
  text += "\n";
  return text;
}

bool VerifiedHelperRecord::vouchesFor(const FileIdentity& identity,
                                      std::string_view requirement) const {
  UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  // Anyone but root could have written what any other file says.
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  Result<std::string> content = readWholeFile(fd.get(), kMaxRecordSize);
  const auto expected = key(identity, requirement);
  if (!content || !expected) return false;
  const std::string_view text = content.value();
  if (!text.starts_with(*expected)) return false;

  // What follows is exactly "verified SECONDS\n", the boot clock then.
  std::string_view made = text.substr(expected->size());
  constexpr std::string_view kVerified = "verified ";
  if (!made.starts_with(kVerified) || !made.ends_with('\n')) return false;
  made = made.substr(kVerified.size(), made.size() - kVerified.size() - 1);
  std::int64_t seconds = -1;
  const auto [end, error] = std::from_chars(made.data(), made.data() + made.size(), seconds);
  if (error != std::errc() || end != made.data() + made.size() || seconds < 0) return false;
  const auto age = bootClock_() - std::chrono::seconds(seconds);
  return age >= std::chrono::seconds(0) && age < kLifetime;
}

void VerifiedHelperRecord::remember(const FileIdentity& identity,
                                    std::string_view requirement) const {
  auto record = key(identity, requirement);
  if (!record) return;
  *record += "verified " + std::to_string(bootClock_().count()) + "\n";
  // The client runs set-group-ID: the file is made with the caller's own
  // group, not the client group, as the stable secret is.
  const gid_t effective = getegid();
  const bool switched = effective != getgid() && setegid(getgid()) == 0;
  if (effective != getgid() && !switched) return;
  // A new file beside it, then one rename: a reader sees the old record or
  // the new one, never half of one. Not written, the next run checks in full.
  (void)replaceFileAtomically(file_, *record, 0600);
  if (switched && setegid(effective) != 0) std::abort();  // the saved group is always allowed back
}

}  // namespace orvane::client
