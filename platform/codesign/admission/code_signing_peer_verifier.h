// SPDX-License-Identifier: Apache-2.0
// The helper's admission of clients: the peer process of a connection must
// run an executable whose signature verifies against the build's anchors and
// satisfies the connection's requirement, and must keep doing so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codesign/admission/mount_table.h"
#include "platform/codesign/admission/peer_verifier.h"
#include "platform/codesign/admission/verified_code_cache.h"
#include "platform/codesign/requirement/requirement.h"
#include "platform/codesign/signature/trust_anchors.h"

namespace orvane::codesign {

// A peer that is not root is considered only when its effective group at
// connect is `clientGroup`, the group the client is installed set-group-ID
// to: only an exec of a set-group-ID file gives a process that group, only
// root can make such a file for a group nobody is in, and a user's own user
// namespace does not map it. Without a client group only root is admitted.
class CodeSigningPeerVerifier : public PeerVerifier {
 public:
  // The build's own anchors, read at the first admission rather than here:
  // decoding a certificate is most of what the helper does before it
  // listens.
  explicit CodeSigningPeerVerifier(std::optional<gid_t> clientGroup);
  CodeSigningPeerVerifier(TrustAnchors anchors, std::optional<gid_t> clientGroup);
  // With a cache of the caller's (tests give one with clocks of their own).
  CodeSigningPeerVerifier(TrustAnchors anchors, std::optional<gid_t> clientGroup,
                          std::shared_ptr<VerifiedCodeCache> cache);

  bool considers(const PeerCredentials& credentials) const override;
  Result<std::unique_ptr<AdmittedPeer>> admit(int connectedSocket,
                                              const Requirement& requirement) override;

 private:
  std::optional<gid_t> clientGroup_;
  std::optional<TrustAnchors> anchors_;  // none: the build's own
  // Verified executables, so a client that connects again is not hashed again.
  std::shared_ptr<VerifiedCodeCache> cache_;
  // The helper's own mounts, so that a connection reads them only after
  // they changed. Shared with copies: all admit in the same namespace.
  std::shared_ptr<OwnMounts> ownMounts_ = std::make_shared<OwnMounts>();
};

// What a client may keep between its runs about the helper's executable
// (client/verified_helper_record.h): that a file, as the kernel identifies
// it, passed the full check against a requirement. A hit can only repeat
// what a full check said of the same bytes.
class HelperRecord {
 public:
  virtual ~HelperRecord() = default;
  // The file's identity, when it has been settled long enough to be
  // recorded (eligibleFileIdentity).
  virtual std::optional<FileIdentity> eligibleIdentity(int fd) const = 0;
  virtual bool vouchesFor(const FileIdentity& identity, std::string_view requirement) const = 0;
  // After a full check passed; a failure to record is not reported.
  virtual void remember(const FileIdentity& identity, std::string_view requirement) const = 0;
};

// The client's check of the helper at the other end of `connectedSocket`: it
// must run as root (nobody else can listen as the helper), and when this
// process may open its executable, that must satisfy `requirement` too. The
// build's own anchors are read only then: a client that is not root never
// needs them.
Status checkHelperPeer(int connectedSocket, std::string_view requirement);
Status checkHelperPeer(int connectedSocket, std::string_view requirement,
                       const TrustAnchors& anchors);
// The same, kept across runs in `record` (a root client's, which can read
// the executable): a file that passed the full check against the same
// requirement and the record's anchors is not hashed again while the record
// vouches for it. The record must be one for the anchors the check uses:
// the build's own with the first form, `anchors` with the second.
Status checkHelperPeer(int connectedSocket, std::string_view requirement,
                       const HelperRecord& record);
Status checkHelperPeer(int connectedSocket, std::string_view requirement,
                       const TrustAnchors& anchors, const HelperRecord& record);

}  // namespace orvane::codesign
