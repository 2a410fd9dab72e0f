// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/admission/code_signing_peer_verifier.h"

#include <utility>

#include "platform/codesign/admission/peer.h"
#include "platform/codesign/requirement/requirement.h"
#include "platform/codesign/signature/signature_check.h"

namespace orvane::codesign {
namespace {

// A peer that passed every check, with what it takes to check it again.
class CodeSigningAdmittedPeer : public AdmittedPeer {
 public:
  CodeSigningAdmittedPeer(Peer process, std::optional<gid_t> clientGroup, std::uint64_t startTime)
      : process_(std::move(process)), clientGroup_(clientGroup), startTime_(startTime) {}

  // Under the service's lock: procfs reads and the kernel's cached
  // attributes only, nothing that waits on a file system.
  Status recheck() override { return process_.confirmUnchangedAndSecure(clientGroup_); }

  pid_t processId() const override { return process_.pid(); }
  uid_t userId() const override { return process_.uid(); }
  std::uint64_t startTime() const override { return startTime_; }

 private:
  Peer process_;  // holds the pidfd and the executable open
  const std::optional<gid_t> clientGroup_;
  const std::uint64_t startTime_;
};

// The open executable `fd` verified against `requirement`: from the cache
// when it remembers this very file, else in full (and then remembered, if
// the file did not change while it was read).
Status verifyExecutable(int fd, const Requirement& requirement, const TrustAnchors& anchors,
                        VerifiedCodeCache* cache) {
  const auto before = cache ? cache->eligibleIdentity(fd) : std::nullopt;
  if (before) {
    if (auto code = cache->find(*before)) {
      if (!requirement.isSatisfiedBy(code->facts())) {
        return Failure{"the code does not satisfy its requirement"};
      }
      return {};
    }
  }
  Result<VerifiedCode> verified = verifyCodeFileAgainst(fd, anchors, requirement);
  if (!verified) return std::move(verified).error();
  if (before && cache->eligibleIdentity(fd) == before) {
    cache->remember(*before, std::move(verified).value());
  }
  return {};
}

// Verifies the executable the peer runs, read through the descriptor opened
// on /proc/<pid>/exe (never by path, which could be swapped meanwhile), and
// confirms afterwards that the process is still the one that was read: that
// check, after the file's, is what makes the file's answer the process's.
Status verifyRunningCode(Peer& process, const Requirement& requirement, const TrustAnchors& anchors,
                         VerifiedCodeCache* cache = nullptr) {
  if (auto verified = verifyExecutable(process.executableDescriptor(), requirement, anchors, cache);
      !verified) {
    return verified;
  }
  return process.confirmUnchanged();
}

}  // namespace

CodeSigningPeerVerifier::CodeSigningPeerVerifier(std::optional<gid_t> clientGroup)
    : clientGroup_(clientGroup), cache_(std::make_shared<VerifiedCodeCache>()) {}

CodeSigningPeerVerifier::CodeSigningPeerVerifier(TrustAnchors anchors,
                                                 std::optional<gid_t> clientGroup)
    : CodeSigningPeerVerifier(std::move(anchors), clientGroup,
                              std::make_shared<VerifiedCodeCache>()) {}

CodeSigningPeerVerifier::CodeSigningPeerVerifier(TrustAnchors anchors,
                                                 std::optional<gid_t> clientGroup,
                                                 std::shared_ptr<VerifiedCodeCache> cache)
    : clientGroup_(clientGroup), anchors_(std::move(anchors)), cache_(std::move(cache)) {}

bool CodeSigningPeerVerifier::considers(const PeerCredentials& credentials) const {
  return credentials.uid == 0 || (clientGroup_ && credentials.gid == *clientGroup_);
}

Result<std::unique_ptr<AdmittedPeer>> CodeSigningPeerVerifier::admit(
    int connectedSocket, const Requirement& requirement) {
  // Cheapest and decisive first: the kernel's credentials at connect, then
  // what /proc shows without opening any file, then the executable, opened
  // only once it is known to lie on a file system of ours, then the
  // mappings (which a peer can make long), and last the signature.
  Result<Peer> process = Peer::ofSocket(connectedSocket);
  if (!process) return std::move(process).error();
  Peer& peer = process.value();
  if (!considers({peer.pid(), peer.uid(), peer.gid()})) {
    return Failure{"the peer is neither root nor of the client group"};
  }
  // Checked once: a process never leaves a PID namespace, and can enter a
  // user namespace only below its own, never this one again. The checks that
  // follow confirm the answers were the pinned process's own.
  if (auto sameNamespace = peer.confirmInOurNamespaces(); !sameNamespace) {
    return sameNamespace.error();
  }
  // Code injected into the client (through the loader's environment, or its
  // memory written by its user) would otherwise ride on its signature.
  if (auto secure = peer.confirmStatus(clientGroup_); !secure) return secure.error();
  Result<OwnMounts::Table> ours = ownMounts_->current();
  if (!ours) return std::move(ours).error();
  if (auto opened = peer.openTrustedExecutable(*ours.value(), clientGroup_); !opened) {
    return opened.error();
  }
  if (auto mapped = peer.confirmExecutableMapped(); !mapped) return mapped.error();
  const TrustAnchors& anchors = anchors_ ? *anchors_ : TrustAnchors::builtIn();
  if (auto verified =
          verifyExecutable(peer.executableDescriptor(), requirement, anchors, cache_.get());
      !verified) {
    return verified.error();
  }
  // After the file's checks: the process is still the one that was read,
  // still runs that file and still runs securely, which makes the answers
  // above the process's own.
  // Read through the pinned /proc directory, so the time is this process's;
  // the check after it confirms the process did not end meanwhile.
  Result<std::uint64_t> started = peer.startTime();
  if (!started) return std::move(started).error();
  if (auto same = peer.confirmUnchangedAndSecure(clientGroup_); !same) return same.error();
  return std::make_unique<CodeSigningAdmittedPeer>(std::move(peer), clientGroup_, started.value());
}

namespace {

// `anchors` null: the build's own. `record` null: none.
Status checkHelper(int connectedSocket, std::string_view requirement, const TrustAnchors* anchors,
                   const HelperRecord* record) {
  Result<Requirement> parsed = readRequirement(requirement);
  if (!parsed) return std::move(parsed).error();
  Result<Peer> process = Peer::ofSocket(connectedSocket);
  if (!process) return std::move(process).error();
  Peer& peer = process.value();
  if (peer.uid() != 0) return Failure{"the helper does not run as root"};
  if (auto opened = peer.openExecutable(); !opened) {
    // A process that is not root may not open a root process's executable;
    // then the root identity is all there is to check.
    if (peer.executableOpenDenied()) return {};
    return opened;
  }
  // A record is read before the anchors: a hit needs neither them nor
  // OpenSSL.
  const int executable = peer.executableDescriptor();
  const auto identity = record ? record->eligibleIdentity(executable) : std::nullopt;
  if (identity && record->vouchesFor(*identity, requirement)) return peer.confirmUnchanged();
  if (auto verified =
          verifyRunningCode(peer, parsed.value(), anchors ? *anchors : TrustAnchors::builtIn());
      !verified) {
    return verified;
  }
  // Only when the file did not change while it was read.
  if (identity && record->eligibleIdentity(executable) == identity) {
    record->remember(*identity, requirement);
  }
  return {};
}

}  // namespace

Status checkHelperPeer(int connectedSocket, std::string_view requirement) {
  return checkHelper(connectedSocket, requirement, nullptr, nullptr);
}

Status checkHelperPeer(int connectedSocket, std::string_view requirement,
                       const TrustAnchors& anchors) {
  return checkHelper(connectedSocket, requirement, &anchors, nullptr);
}

Status checkHelperPeer(int connectedSocket, std::string_view requirement,
                       const HelperRecord& record) {
  return checkHelper(connectedSocket, requirement, nullptr, &record);
}

Status checkHelperPeer(int connectedSocket, std::string_view requirement,
                       const TrustAnchors& anchors, const HelperRecord& record) {
  return checkHelper(connectedSocket, requirement, &anchors, &record);
}

}  // namespace orvane::codesign
