// SPDX-License-Identifier: Apache-2.0
// PolkitAuthority: the Authority of a Linux system, polkit, asked on the
// system bus (org.freedesktop.PolicyKit1.Authority.CheckAuthorization) with
// the admitted requester as a unix-process subject: its pid, start time and
// user, so that polkit answers for that very process and refuses one that
// has since taken its pid.
//
// sd-bus (libsystemd) speaks to the bus: a small C library whose calls block
// with a timeout, one private bus connection per check, so nothing is shared
// between the connection threads that ask at once and no main loop or
// library thread runs inside the root daemon.
#pragma once

#include <chrono>
#include <string_view>

#include "helper/authorization.h"

namespace orvane {

class PolkitAuthority final : public Authority {
 public:
  // `deadline`: how long one check may wait for polkit, authentication by
  // the user's agent included. Past it the check is cancelled, so an
  // agent's dialog does not stay open for an answer nobody reads.
  explicit PolkitAuthority(std::chrono::milliseconds deadline);

  // Lets the agent ask its user (AllowUserInteraction). No system bus, or
  // no polkit on it: unavailable. No answer by the deadline: timedOut.
  Result<AuthorityAnswer, AuthorityFailure> check(const Requester& requester,
                                                  std::string_view actionId) override;

 private:
  const std::chrono::milliseconds deadline_;
};

}  // namespace orvane
