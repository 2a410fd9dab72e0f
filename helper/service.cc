// SPDX-License-Identifier: Apache-2.0
#include "helper/service.h"

#include <utility>

#include "protocol/refusal_texts.h"
#include "records/json_coding.h"

namespace orvane {
namespace {

template <typename Record>
ReplyOutcome encodeWithFreshEncoder(const Record& record) {
  const JSONEncoder encoder;
  Result<std::string> encoded = encoder.encode(record);
  if (!encoded) return ReplyError{std::move(encoded).error().reason};
  return ReplyData{std::move(encoded).value()};
}

// The fixed text the client receives for a refusal.
std::string_view wireText(AddressChangeRefusal refusal) {
  switch (refusal) {
    case AddressChangeRefusal::invalidAddress:
      return kInvalidUnicastMACText;
    case AddressChangeRefusal::unrecognizedDevice:
      return kUnrecognizedDeviceText;
    case AddressChangeRefusal::interfaceMissing:
      return kInterfaceMissingText;
  }
  return kInvalidUnicastMACText;
}

}  // namespace

ReplyOutcome encodedReply(const std::vector<NetworkInterface>& interfaces) {
  return encodeWithFreshEncoder(interfaces);
}

ReplyOutcome encodedReply(const MACResult& result) { return encodeWithFreshEncoder(result); }

ReplyOutcome replyOutcome(const DiscoveryOutcome& outcome) {
  if (!outcome) return ReplyError{outcome.error().localizedDescription};
  return encodedReply(outcome.value());
}

ReplyOutcome replyOutcome(const AddressChangeOutcome& outcome) {
  if (!outcome) return ReplyError{std::string(wireText(outcome.error()))};
  return encodedReply(outcome.value());
}

std::string_view changeAddressAction() { return ORVANE_CHANGE_ADDRESS_ACTION; }

Service::Service(CommandRunner runner, std::shared_ptr<Authority> authority,
                 std::shared_ptr<AuditLog> audit)
    : runner(std::move(runner)), authority_(std::move(authority)), audit_(std::move(audit)) {}

template <typename Operation>
void Service::serve(Reply reply, Operation operation) {
  const ServiceTurn held(lock, reply.requester().userId);
  // Declared after the guard so that it is destroyed before the lock is
  // released: even on a path that does not send, the reply (which then
  // answers by itself) goes out while the lock is still held.
  Reply pending(std::move(reply));
  // The request may have waited long for the lock: a client that has gone
  // meanwhile (given up, or no longer the admitted process) must not find
  // its change made after it was told it failed.
  if (!pending.isAwaited()) {
    std::move(pending).send(ReplyError{std::string(kRequesterGoneText)});
    return;
  }
  try {
    std::move(pending).send(operation());
  } catch (...) {
    // No exception leaves the service; `pending`, if still unsent, answers
    // as it is destroyed.
  }
}

void Service::discoverWithReply(Reply reply) {
  serve(std::move(reply), [this] { return replyOutcome(discoverInterfaces(runner)); });
}

void Service::setAddressOnDeviceWithReply(std::string address, std::string device, Reply reply) {
  const Requester requester = reply.requester();
  const Actor actor{requester.userId, userNameOf(requester.userId), requester.processId};
  const std::string what = "address change port=" + quotedForLog(device, 64);
  // Asked before the lock, on this connection's own thread: an
  // authentication can take minutes, and holds nobody else meanwhile.
  StatusOf<AuthorizationDenial> allowed =
      authorizeAddressChange(*authority_, requester, changeAddressAction());
  if (!allowed) {
    AuthorizationDenial denial = std::move(allowed).error();
    audit_->refusal(what, actor, denial.reason);
    std::move(reply).send(ReplyError{std::string(authorizationRefusalText(denial.refusal))});
    return;
  }
  // The process authorized is the one served: the lock's own check that
  // the requester still waits rechecks that it is the admitted process,
  // running the admitted code, so neither a process that took its pid nor
  // one it became by exec rides on the answer.
  serve(std::move(reply), [&] {
    std::string before;
    AddressChangeOutcome outcome = changeAddress(runner, address, device, &before);
    if (outcome) {
      audit_->change(actor, before, outcome.value());
    } else {
      audit_->refusal(what, actor, wireText(outcome.error()));
    }
    return replyOutcome(outcome);
  });
}

}  // namespace orvane
