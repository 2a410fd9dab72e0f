// SPDX-License-Identifier: Apache-2.0
// A small memory of executables whose content has passed the full signature
// check, so that a client connecting again is admitted without hashing its
// file again. Only files whose content nobody but root can change are
// remembered; docs/codesign.md explains why a hit is as good as a check.
// It covers the file's verification only, never the checks of the process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/mutex.h"
#include "platform/codesign/signature/signature_check.h"

namespace orvane::codesign {

// What the kernel says about an open file that a change of content, owner,
// mode or the file itself would alter. Equal identities of an eligible file
// mean the same bytes.
struct FileIdentity {
  std::uint64_t mountId = 0;
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t attributes = 0;
  std::int64_t changedSeconds = 0;
  std::uint32_t changedNanoseconds = 0;
  std::int64_t modifiedSeconds = 0;
  std::uint32_t modifiedNanoseconds = 0;
  std::int64_t bornSeconds = 0;
  std::uint32_t bornNanoseconds = 0;
  std::int64_t filesystemType = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the open file `fd` when its content may be remembered: a
// regular file owned by root that neither group nor others may write, on a
// local file system, not changed in the VerifiedCodeCache::kSettleTime
// before `now`. Anything else (or a kernel that will not say) yields
// nothing and is always verified in full.
std::optional<FileIdentity> eligibleFileIdentity(int fd, std::chrono::system_clock::time_point now);

class VerifiedCodeCache {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::size_t kDefaultCapacity = 32;
  // A remembered verification is redone after this long, so that a
  // certificate's end of validity is noticed within it.
  static constexpr std::chrono::minutes kLifetime{5};
  // A file changed this recently may still be changing within the clock's
  // granularity, so its times need not tell two contents apart yet.
  static constexpr std::chrono::seconds kSettleTime{2};

  explicit VerifiedCodeCache(std::size_t capacity = kDefaultCapacity);
  // Clocks as parameters, so tests can age files and entries.
  VerifiedCodeCache(std::size_t capacity, WallClock wallClock, SteadyClock steadyClock);

  // eligibleFileIdentity by this cache's wall clock.
  std::optional<FileIdentity> eligibleIdentity(int fd) const;

  // The verified code remembered for exactly this identity.
  std::optional<VerifiedCode> find(const FileIdentity& identity) EXCLUDES(mutex_);
  // Remembers `code` for `identity`; the oldest entry makes room when full.
  void remember(const FileIdentity& identity, VerifiedCode code) EXCLUDES(mutex_);

 private:
  struct Entry {
    FileIdentity identity;
    VerifiedCode code;
    std::chrono::steady_clock::time_point remembered;
  };

  const std::size_t capacity_;
  const WallClock wallClock_;
  const SteadyClock steadyClock_;
  Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace orvane::codesign
