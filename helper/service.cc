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

Service::Service(CommandRunner runner) : runner(std::move(runner)) {}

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
  serve(std::move(reply), [&] { return replyOutcome(changeAddress(runner, address, device)); });
}

}  // namespace orvane
