// SPDX-License-Identifier: Apache-2.0
// The client's check of the helper behind a freshly connected socket: it
// must run as root and, where this process may read its executable, carry a
// signature that satisfies helperRequirement.
#pragma once

#include <string>

#include "client/orvane_client.h"

namespace orvane::client {

// `recordFile` not empty: a root client keeps there the record of the
// helper file it verified, so that its next runs need not hash it again
// (client/verified_helper_record.h).
HelperCheck signedHelperCheck(std::string recordFile = {});

}  // namespace orvane::client
