// SPDX-License-Identifier: Apache-2.0
#include "helper/service.h"

#include <utility>
#include <variant>

#include "records/json_coding.h"

namespace orvane {
namespace {

template <typename Record>
ReplyOutcome encodeWithFreshEncoder(const Record& record) {
  const JSONEncoder encoder;
  auto encoded = encoder.encode(record);
  if (auto* error = std::get_if<Failure>(&encoded)) {
    return ReplyError{std::move(error->reason)};
  }
  return ReplyData{std::move(std::get<std::string>(encoded))};
}

}  // namespace

ReplyOutcome encodedReply(const std::vector<NetworkInterface>& interfaces) {
  return encodeWithFreshEncoder(interfaces);
}

ReplyOutcome encodedReply(const MACResult& result) { return encodeWithFreshEncoder(result); }

ReplyOutcome replyOutcome(const DiscoveryOutcome& outcome) {
  if (const auto* error = std::get_if<DiscoveryError>(&outcome)) {
    return ReplyError{error->localizedDescription};
  }
  return encodedReply(std::get<std::vector<NetworkInterface>>(outcome));
}

ReplyOutcome replyOutcome(const AddressChangeOutcome& outcome) {
  if (const auto* refusal = std::get_if<AddressChangeRefusal>(&outcome)) {
    return ReplyError{std::string(refusalText(*refusal))};
  }
  return encodedReply(std::get<MACResult>(outcome));
}

Service::Service(CommandRunner runner) : runner(std::move(runner)) {}

template <typename Operation>
void Service::serve(Reply reply, Operation operation) {
  const Locked<FairLock> held(lock);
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
