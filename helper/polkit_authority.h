// SPDX-License-Identifier: Apache-2.0
// PolkitAuthority: the Authority of a Linux system, polkit, asked on the
// system bus (org.freedesktop.PolicyKit1.Authority.CheckAuthorization) with
// the admitted requester as a unix-process subject: its pid, start time and
// user, so that polkit answers for that very process and refuses one that
// has since taken its pid.
//
// sd-bus (libsystemd) speaks to the bus: a small C library, driven here on
// the checking thread until the answer or the deadline (reading and dropping
// whatever else arrives meanwhile), so no main loop or library thread runs
// inside the root daemon. Each check has a private bus connection to itself while it runs,
// so nothing is shared between the connection threads that ask at once; one
// connection that answered in full is kept for the next check, because
// opening one (connect, authentication, Hello) costs more than the check.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/mutex.h"
#include "helper/authorization.h"

struct sd_bus;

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

  struct BusCloser {
    void operator()(sd_bus* bus) const;
  };
  using Bus = std::unique_ptr<sd_bus, BusCloser>;

 private:
  // The kept connection when it can serve a check, else a new one (null
  // when the system bus cannot be reached; `status` then says why).
  Bus takeConnection(int* status) EXCLUDES(mutex_);
  // Keeps `bus` for the next check, unless one is kept already.
  void keep(Bus bus) EXCLUDES(mutex_);

  const std::chrono::milliseconds deadline_;
  Mutex mutex_;
  Bus kept_ GUARDED_BY(mutex_);
};

}  // namespace orvane
