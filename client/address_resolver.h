// SPDX-License-Identifier: Apache-2.0
// Turns the ADDRESS of `orvanectl set` into the address sent to the helper:
// the forms that need the port's hardware address look the device up in a
// discovery first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "client/address_choice.h"
#include "client/orvane_client.h"
#include "records/json_coding.h"

namespace orvane::client {

// A discovery answer that could not be read, apart from a refusal.
struct UnreadableListing {
  Failure failure;
};

// Why there is no address to send. Exactly one accessor gives its own; the
// others give null.
class ResolutionFailure {
 public:
  // Implicit, so that the resolver can `return ClientError{...};`.
  ResolutionFailure(ClientError noAnswer) : noAnswer_(std::move(noAnswer)) {}
  ResolutionFailure(ReplyError refusal) : refusal_(std::move(refusal)) {}
  ResolutionFailure(UnreadableListing unreadable) : unreadable_(std::move(unreadable)) {}

  // The discovery the address needed had no answer, as the client met it.
  const ClientError* noAnswer() const { return noAnswer_ ? &*noAnswer_ : nullptr; }
  // A refusal in the helper's words: the discovery's error text, or the
  // choice's refusal, worded as the helper words its own (the port is not
  // listed; the form cannot make an address for it).
  const ReplyError* refusal() const { return refusal_ ? &*refusal_ : nullptr; }
  // The discovery's answer could not be read.
  const UnreadableListing* unreadableListing() const {
    return unreadable_ ? &*unreadable_ : nullptr;
  }

 private:
  std::optional<ClientError> noAnswer_;
  std::optional<ReplyError> refusal_;
  std::optional<UnreadableListing> unreadable_;
};

// The address to send, or why there is none.
using Resolution = Result<std::string, ResolutionFailure>;

// `identify` is asked only for a form that needs the port (needsPort).
Resolution resolveAddress(const AddressRequest& request, std::string_view device,
                          const std::function<ClientOutcome()>& discover,
                          const PortIdentitySource& identify, const RandomSource& random,
                          const SecretSource& secret);

}  // namespace orvane::client
