// A stand-in admission check until signatures are verified: admits only a
// peer running under the helper's own effective user, so the service is never
// open to every local user. It does not read the requirement text.
#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "platform/codesign/peer_verifier.h"

namespace orvane::ipc {

class SameUserVerifier final : public codesign::PeerVerifier {
 public:
  std::variant<std::unique_ptr<codesign::AdmittedPeer>, codesign::Refusal> admit(
      int connectedSocket, std::string_view requirement) override;
};

}  // namespace orvane::ipc
