// SPDX-License-Identifier: Apache-2.0
// Service: the one object every connection exports. It runs one request at a
// time in the whole process and answers each exactly once, with the JSON
// document or one error text, before it lets the next request in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_result.h"
#include "command/run_command.h"
#include "helper/audit_log.h"
#include "helper/authorization.h"
#include "helper/service_lock.h"
#include "operations/change_address.h"
#include "operations/discover_interfaces.h"
#include "protocol/mac_service_protocol.h"
#include "records/mac_result.h"
#include "records/network_interface.h"

namespace orvane {

class Service final : public MACServiceProtocol {
 public:
  // `runner` runs every tool of every request; tests pass a scripted one.
  // `authority` is asked whether a requester other than root may change an
  // address, before the change waits for the lock; `audit` records every
  // change and refusal. Neither may be null.
  Service(CommandRunner runner, std::shared_ptr<Authority> authority,
          std::shared_ptr<AuditLog> audit);

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void discoverWithReply(Reply reply) override;
  // `address` and `device` go to the address change exactly as received,
  // once the requester is authorized (root always is); else the reply is
  // the refusal's text and nothing runs.
  void setAddressOnDeviceWithReply(std::string address, std::string device, Reply reply) override;

 private:
  // Takes `lock` in the requester's turn; unless the requester has gone meanwhile, runs `operation`
  // (which yields the ReplyOutcome); sends the reply and only then releases
  // `lock`. Sending only hands the reply to its connection.
  template <typename Operation>
  void serve(Reply reply, Operation operation);

  // The process-wide request lock: held for the whole of one request, from
  // the check that its client still waits, through every tool run, to the
  // hand-over of its reply. Guards no member; it serializes the requests.
  // Requests run in turn (helper/turn_order.h): root's first, then each
  // user's in the order they came, user by user.
  //
  // Lock order, the one in the process: `lock` first; while it is held, a
  // reply may take its connection's admitted-peer lock (the still-waiting
  // check, platform/ipc/connection.cc) and then its channel's write lock
  // (queuing the frame, platform/ipc/channel.h). Neither of those is held
  // while taking another lock, and nothing takes `lock` while holding one.
  // Last of all, under any of these, comes the loader's lock
  // (loader/lazy_library.cc), taken at the first call of an ICU or OpenSSL
  // function (a request's first text that is not ASCII, say); nothing of
  // ours is taken while it is held. The verifier's cache and mount table
  // locks (platform/codesign) are taken alone, during admission. The
  // compiler checks each lock's guarded members (base/thread_annotations.h);
  // this order is checked by reading.
  ServiceLock lock;
  const CommandRunner runner;
  const std::shared_ptr<Authority> authority_;
  const std::shared_ptr<AuditLog> audit_;
};

// The authorization service's action for an address change: the build's
// application identifier and ".change-address", as the policy file names it.
std::string_view changeAddressAction();

// The answer to a request whose client went away before it could run; it
// reaches nobody, and nothing was run for it.
inline constexpr std::string_view kRequesterGoneText = "The client stopped waiting for the reply";

// The step between an operation's outcome and the reply: a failure becomes
// its text; a result is written by a JSONEncoder made for this reply, and a
// writing failure becomes the encoder's error text, never a partial document.
ReplyOutcome replyOutcome(const DiscoveryOutcome& outcome);
ReplyOutcome replyOutcome(const AddressChangeOutcome& outcome);
ReplyOutcome encodedReply(const std::vector<NetworkInterface>& interfaces);
ReplyOutcome encodedReply(const MACResult& result);

}  // namespace orvane
