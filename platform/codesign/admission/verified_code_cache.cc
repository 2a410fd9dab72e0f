// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/admission/verified_code_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::codesign {
namespace {

// File systems that keep their content on this machine, where every change
// of a file's bytes goes through this kernel and so moves its change time.
// Network and FUSE file systems are absent: their server can serve other
// bytes under the same times.
constexpr std::array<std::int64_t, 8> kLocalFileSystems = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0xF2F52010,  // F2FS
    0x01021994,  // tmpfs
    0x794C7630,  // overlayfs (made by root only: the mount check refuses a user's)
    0x73717368,  // SquashFS (read-only)
    0xE0F5E1E2,  // EROFS (read-only)
};

constexpr unsigned kWantedFields = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO |
                                   STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_MNT_ID;

}  // namespace

VerifiedCodeCache::VerifiedCodeCache(std::size_t capacity)
    : VerifiedCodeCache(
          capacity, [] { return std::chrono::system_clock::now(); },
          [] { return std::chrono::steady_clock::now(); }) {}

VerifiedCodeCache::VerifiedCodeCache(std::size_t capacity, WallClock wallClock,
                                     SteadyClock steadyClock)
    : capacity_(capacity), wallClock_(std::move(wallClock)), steadyClock_(std::move(steadyClock)) {}

std::optional<FileIdentity> VerifiedCodeCache::eligibleIdentity(int fd) const {
  return eligibleFileIdentity(fd, wallClock_());
}

std::optional<FileIdentity> eligibleFileIdentity(int fd,
                                                 std::chrono::system_clock::time_point now) {
  struct statx status {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kWantedFields | STATX_BTIME, &status) !=
          0 ||
      (status.stx_mask & kWantedFields) != kWantedFields) {
    return std::nullopt;
  }
  // Root's own file that nobody else may write. With an access control list
  // the group bits are its mask, which bounds every named user and group, so
  // no list entry can grant a write either.
  if (!S_ISREG(status.stx_mode) || status.stx_uid != 0 || (status.stx_mode & (S_IWGRP | S_IWOTH))) {
    return std::nullopt;
  }
  struct statfs filesystem {};
  if (fstatfs(fd, &filesystem) != 0) return std::nullopt;
  const auto type = static_cast<std::int64_t>(filesystem.f_type);
  if (std::find(kLocalFileSystems.begin(), kLocalFileSystems.end(), type) ==
      kLocalFileSystems.end()) {
    return std::nullopt;
  }
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.stx_ctime.tv_sec) +
          std::chrono::nanoseconds(status.stx_ctime.tv_nsec)));
  if (now - changed < VerifiedCodeCache::kSettleTime) return std::nullopt;

  FileIdentity identity;
  identity.mountId = status.stx_mnt_id;
  identity.deviceMajor = status.stx_dev_major;
  identity.deviceMinor = status.stx_dev_minor;
  identity.inode = status.stx_ino;
  identity.size = status.stx_size;
  identity.mode = status.stx_mode;
  identity.owner = status.stx_uid;
  identity.group = status.stx_gid;
  identity.attributes = status.stx_attributes & status.stx_attributes_mask;
  identity.changedSeconds = status.stx_ctime.tv_sec;
  identity.changedNanoseconds = status.stx_ctime.tv_nsec;
  identity.modifiedSeconds = status.stx_mtime.tv_sec;
  identity.modifiedNanoseconds = status.stx_mtime.tv_nsec;
  // The birth time tells apart a new file that was given a freed inode.
  if (status.stx_mask & STATX_BTIME) {
    identity.bornSeconds = status.stx_btime.tv_sec;
    identity.bornNanoseconds = status.stx_btime.tv_nsec;
  }
  identity.filesystemType = type;
  return identity;
}

std::optional<VerifiedCode> VerifiedCodeCache::find(const FileIdentity& identity) {
  const auto now = steadyClock_();
  MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return now - entry.remembered >= kLifetime; });
  for (const Entry& entry : entries_) {
    if (entry.identity == identity) return entry.code;
  }
  return std::nullopt;
}

void VerifiedCodeCache::remember(const FileIdentity& identity, VerifiedCode code) {
  if (capacity_ == 0) return;
  const auto now = steadyClock_();
  MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.identity == identity; });
  if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
  entries_.push_back(Entry{identity, std::move(code), now});
}

}  // namespace orvane::codesign
