// The client's check of the helper behind a freshly connected socket: it
// must run as root and, where this process may read its executable, carry a
// signature that satisfies helperRequirement.
#pragma once

#include "client/orvane_client.h"

namespace orvane::client {

HelperCheck signedHelperCheck();

}  // namespace orvane::client
