// SPDX-License-Identifier: Apache-2.0
// How a failed expectation prints the protocol's values.
#pragma once

#include <ostream>

#include "protocol/mac_service_protocol.h"

namespace orvane {

// GoogleTest finds it by argument-dependent lookup, so it lives in the
// type's own namespace rather than in `test`.
inline void PrintTo(const ReplyOutcome& outcome, std::ostream* os) {
  if (const ReplyData* data = outcome.data()) {
    *os << "data " << data->bytes;
  } else {
    *os << "error " << outcome.refusal()->text;
  }
}

}  // namespace orvane
