#include "client/helper_check.h"

#include <string>
#include <variant>

#include "platform/codesign/code_signing_peer_verifier.h"
#include "protocol/mac_service_constants.h"

namespace orvane::client {

HelperCheck signedHelperCheck() {
  return [](int connectedSocket) -> std::optional<std::string> {
    auto checked =
        codesign::checkHelperPeer(connectedSocket, MACServiceConstants::helperRequirement());
    if (!checked) return checked.error().reason;
    return std::nullopt;
  };
}

}  // namespace orvane::client
