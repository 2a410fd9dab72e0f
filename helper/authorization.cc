// SPDX-License-Identifier: Apache-2.0
#include "helper/authorization.h"

#include <utility>

namespace orvane {

StatusOf<AuthorizationDenial> authorizeAddressChange(Authority& authority,
                                                     const Requester& requester,
                                                     std::string_view actionId) {
  if (requester.userId == 0) return {};
  Result<AuthorityAnswer, AuthorityFailure> answer = authority.check(requester, actionId);
  if (!answer) {
    AuthorityFailure failure = std::move(answer).error();
    switch (failure.kind) {
      case AuthorityFailure::Kind::unavailable:
        return AuthorizationDenial{AuthorizationRefusal::unavailable, std::move(failure.reason)};
      case AuthorityFailure::Kind::timedOut:
        return AuthorizationDenial{AuthorizationRefusal::timedOut, std::move(failure.reason)};
      case AuthorityFailure::Kind::failed:
        break;
    }
    return AuthorizationDenial{AuthorizationRefusal::notAuthorized, std::move(failure.reason)};
  }
  switch (answer.value()) {
    case AuthorityAnswer::authorized:
      return {};
    case AuthorityAnswer::challenge:
      return AuthorizationDenial{AuthorizationRefusal::authenticationRequired,
                                 "authentication required and not given"};
    case AuthorityAnswer::notAuthorized:
      break;
  }
  return AuthorizationDenial{AuthorizationRefusal::notAuthorized, "not authorized"};
}

}  // namespace orvane
