// SPDX-License-Identifier: Apache-2.0
#include "client/self_check.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/unique_fd.h"
#include "platform/codesign/signature/signature_check.h"
#include "platform/codesign/signature/trust_anchors.h"
#include "protocol/mac_service_constants.h"

namespace orvane::client {

std::vector<std::string> admissionProblems(const SelfFacts& facts, const std::string& clientGroup) {
  std::vector<std::string> problems;
  if (!facts.root) {
    if (!facts.setGroupID) {
      problems.push_back("this copy of orvanectl is not set-group-ID " + clientGroup +
                         ", which the helper asks of every user but root");
    } else if (facts.fileGroup != clientGroup) {
      problems.push_back(
          "this copy of orvanectl is set-group-ID " +
          (facts.fileGroup.empty() ? std::string("to a group without a name") : facts.fileGroup) +
          ", not " + clientGroup);
    } else if (!facts.runsWithFileGroup) {
      problems.push_back(
          "this copy of orvanectl did not run with its group (a file system mounted nosuid?)");
    }
  }
  if (!facts.ownedByRoot) problems.push_back("this copy of orvanectl is not owned by root");
  if (facts.writableByOthers) {
    problems.push_back("users other than its owner may write this copy of orvanectl");
  }
  if (!facts.signature) {
    problems.push_back("its signature does not hold (" + facts.signature.error().reason + ")");
  }
  return problems;
}

SelfFacts readSelfFacts() {
  SelfFacts facts;
  facts.root = ::geteuid() == 0;
  UniqueFd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat file {};
  if (!exe.valid() || ::fstat(exe.get(), &file) != 0) {
    facts.signature = Failure{"this copy of orvanectl cannot be read"};
    return facts;
  }
  facts.setGroupID = (file.st_mode & S_ISGID) != 0;
  facts.runsWithFileGroup = ::getegid() == file.st_gid;
  facts.ownedByRoot = file.st_uid == 0;
  facts.writableByOthers = (file.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // The group database is root's to write; one entry is looked up.
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(file.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    facts.fileGroup = found->gr_name;
  }
  auto verified = codesign::verifyCodeFileAgainst(exe.get(), codesign::TrustAnchors::builtIn(),
                                                  MACServiceConstants::clientRequirement());
  if (!verified) facts.signature = std::move(verified).error();
  return facts;
}

}  // namespace orvane::client
