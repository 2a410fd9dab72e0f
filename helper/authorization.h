// SPDX-License-Identifier: Apache-2.0
// Who may change addresses: root always; anyone else as the system's
// authorization service answers for the action, asked for the admitted
// requester before the change and outside the service lock.
//
// A platform seam: `Authority` is the one thing a port replaces. On Linux it
// is polkit (helper/polkit_authority.h); a macOS build checks an
// Authorization Services right instead (docs/architecture.md).
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "protocol/authorization_refusal.h"
#include "protocol/mac_service_protocol.h"

namespace orvane {

// What the authority answered, when it answered.
enum class AuthorityAnswer {
  authorized,
  notAuthorized,
  // It would ask the user to authenticate, and no agent took the question
  // (or its user dismissed it).
  challenge,
};

// Why the authority gave no answer.
struct AuthorityFailure {
  enum class Kind {
    unavailable,  // not reachable: no system bus, or nobody owns the name
    timedOut,     // no answer within the deadline
    failed,       // it answered with an error of its own
  };
  Kind kind;
  std::string reason;  // for the helper's record; may quote the service
};

class Authority {
 public:
  virtual ~Authority() = default;
  // Whether the process `requester` names may perform `actionId`. An
  // authentication agent may ask its user meanwhile, which can take
  // minutes: the call waits at most the authority's own deadline, on the
  // calling thread, and holds no lock of anyone else's. Safe to call from
  // several threads at once.
  virtual Result<AuthorityAnswer, AuthorityFailure> check(const Requester& requester,
                                                          std::string_view actionId) = 0;
};

// A refused authorization: the reply's refusal and, for the record, what
// the authority said.
struct AuthorizationDenial {
  AuthorizationRefusal refusal;
  std::string reason;
};

// The decision for one address change. Root (user 0) is allowed without
// asking anyone, so the start-up units and an administrator work with no
// authorization service at all. Anyone else is allowed only when
// `authority` says authorized; every other outcome refuses (fails closed).
StatusOf<AuthorizationDenial> authorizeAddressChange(Authority& authority,
                                                     const Requester& requester,
                                                     std::string_view actionId);

}  // namespace orvane
