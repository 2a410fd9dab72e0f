// SPDX-License-Identifier: Apache-2.0
// The refusals of an address change for want of authorization: the helper
// asks the system's authorization service whether the requester may change
// addresses before anything runs, and each way it can end in "no" has a
// reply text of its own, which the client recognises and explains.
#pragma once

#include <string_view>

namespace orvane {

enum class AuthorizationRefusal {
  notAuthorized,           // the authorization service said no
  authenticationRequired,  // it asks for a password, and no agent could ask for it
  unavailable,             // no authorization service answered
  timedOut,                // none answered within the deadline
};

inline constexpr std::string_view kNotAuthorizedText =
    "Not authorized to change hardware addresses";
inline constexpr std::string_view kAuthenticationRequiredText =
    "Authentication is required to change hardware addresses";
inline constexpr std::string_view kAuthorizationUnavailableText =
    "No authorization service answered; only root may change hardware addresses";
inline constexpr std::string_view kAuthorizationTimedOutText =
    "The authorization was not given in time";

constexpr std::string_view authorizationRefusalText(AuthorizationRefusal refusal) {
  switch (refusal) {
    case AuthorizationRefusal::notAuthorized:
      return kNotAuthorizedText;
    case AuthorizationRefusal::authenticationRequired:
      return kAuthenticationRequiredText;
    case AuthorizationRefusal::unavailable:
      return kAuthorizationUnavailableText;
    case AuthorizationRefusal::timedOut:
      return kAuthorizationTimedOutText;
  }
  return kNotAuthorizedText;
}

}  // namespace orvane
