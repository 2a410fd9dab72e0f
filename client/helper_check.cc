// SPDX-License-Identifier: Apache-2.0
#include "client/helper_check.h"

#include <memory>
#include <string>
#include <utility>

#include "client/verified_helper_record.h"
#include "platform/codesign/admission/code_signing_peer_verifier.h"
#include "protocol/mac_service_constants.h"

namespace orvane::client {

HelperCheck signedHelperCheck(std::string recordFile) {
  std::shared_ptr<const VerifiedHelperRecord> record;
  if (!recordFile.empty()) {
    record = std::make_shared<const VerifiedHelperRecord>(std::move(recordFile));
  }
  return [record](int connectedSocket) -> Status {
    const auto requirement = MACServiceConstants::helperRequirement();
    return record ? codesign::checkHelperPeer(connectedSocket, requirement, *record)
                  : codesign::checkHelperPeer(connectedSocket, requirement);
  };
}

}  // namespace orvane::client
