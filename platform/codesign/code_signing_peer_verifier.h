// The helper's admission of clients: the peer process of a connection must
// run an executable whose signature verifies against the build's anchors and
// satisfies the connection's requirement, and must keep doing so.
#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "platform/codesign/peer_verifier.h"
#include "platform/codesign/trust_anchors.h"

namespace orvane::codesign {

class CodeSigningPeerVerifier : public PeerVerifier {
 public:
  // The build's own anchors.
  CodeSigningPeerVerifier();
  explicit CodeSigningPeerVerifier(TrustAnchors anchors);

  std::variant<std::unique_ptr<AdmittedPeer>, Refusal> admit(int connectedSocket,
                                                             std::string_view requirement) override;

 private:
  TrustAnchors anchors_;
};

// The client's check of the helper at the other end of `connectedSocket`: it
// must run as root (nobody else can listen as the helper), and when this
// process may open its executable, that must satisfy `requirement` too.
Result<std::monostate> checkHelperPeer(int connectedSocket, std::string_view requirement,
                                       const TrustAnchors& anchors = TrustAnchors::builtIn());

}  // namespace orvane::codesign
