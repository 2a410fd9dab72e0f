// SPDX-License-Identifier: Apache-2.0
// What a root client keeps between its runs: a file saying that the
// helper's executable, as the kernel identifies it, passed the full check
// against a requirement under the build's anchors. It is the short-lived
// client's counterpart of the helper's codesign::VerifiedCodeCache, with the same
// rules (docs/codesign.md): a hit can only repeat what a full check said of
// the same bytes. Only root can have written a record that is believed.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codesign/admission/code_signing_peer_verifier.h"
#include "platform/codesign/admission/verified_code_cache.h"

namespace orvane::client {

class VerifiedHelperRecord final : public codesign::HelperRecord {
 public:
  // A record is redone after this long, as the cache's entries are.
  static constexpr std::chrono::minutes kLifetime = codesign::VerifiedCodeCache::kLifetime;

  // Time since boot, suspended time included (CLOCK_BOOTTIME): the records
  // of one boot share it, and setting the wall clock does not move it.
  using BootClock = std::function<std::chrono::seconds()>;

  // The record in `file`, for the build's own anchors.
  explicit VerifiedHelperRecord(std::string file);
  // For tests: other anchors (their PEM), and clocks of their own.
  VerifiedHelperRecord(std::string file, std::string anchorsPem, BootClock bootClock,
                       codesign::VerifiedCodeCache::WallClock wallClock);

  // eligibleFileIdentity by this record's wall clock.
  std::optional<codesign::FileIdentity> eligibleIdentity(int fd) const override;

  // True when the file holds the record of exactly this file, requirement
  // and anchors, made in this boot less than kLifetime ago, in a regular
  // file of root's that nobody else may write.
  bool vouchesFor(const codesign::FileIdentity& identity,
                  std::string_view requirement) const override;

  // Writes the record for a file that has just passed the full check: a new
  // file, readable by root only, renamed into place. A failure only means
  // the next run checks in full again, so it is not reported.
  void remember(const codesign::FileIdentity& identity,
                std::string_view requirement) const override;

  const std::string& anchorsPem() const { return anchorsPem_; }

 private:
  // Everything a record says but the time it was made; nothing else may
  // stand before that time.
  std::optional<std::string> key(const codesign::FileIdentity& identity,
                                 std::string_view requirement) const;

  std::string file_;
  std::string anchorsPem_;
  BootClock bootClock_;
  codesign::VerifiedCodeCache::WallClock wallClock_;
};

}  // namespace orvane::client
