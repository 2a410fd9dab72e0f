// SPDX-License-Identifier: Apache-2.0
// Why the helper may have refused this client, found by looking at this
// copy of orvanectl itself: asked once the helper has said "not admitted",
// so a client that is admitted never pays for it.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace orvane::client {

// The facts about this process and its executable that admission judges.
struct SelfFacts {
  bool root = false;               // effective user root: admitted without set-group-ID
  bool setGroupID = false;         // the file's set-group-ID bit
  std::string fileGroup;           // the file's group by name ("" when it has none)
  bool runsWithFileGroup = false;  // the effective group is the file's
  bool ownedByRoot = false;
  bool writableByOthers = false;  // group or others may write it
  Status signature;               // the signature holds for the client, or why not
};

// What is wrong with a client of these facts, in words that say what to do;
// empty when nothing is. `clientGroup` is the group the client must be
// set-group-ID to.
std::vector<std::string> admissionProblems(const SelfFacts& facts, const std::string& clientGroup);

// The facts of this process, read from its own executable.
SelfFacts readSelfFacts();

}  // namespace orvane::client
