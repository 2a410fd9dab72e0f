// SPDX-License-Identifier: Apache-2.0
// Turns the ADDRESS of `orvanectl set` into the address sent to the helper:
// the forms that need the port's hardware address look the device up in a
// discovery first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "client/address_choice.h"
#include "client/orvane_client.h"
#include "records/json_coding.h"

namespace orvane::client {

// A discovery answer that could not be read, apart from a refusal.
struct UnreadableListing {
  Failure failure;
};

// The address to send, or why there is none: the discovery's failure as the
// client met it, or the choice's refusal (a Failure).
using Resolution = std::variant<std::string, ClientError, ReplyError, UnreadableListing, Failure>;

// `identify` is asked only for a form that needs the port (needsPort).
Resolution resolveAddress(const AddressRequest& request, std::string_view device,
                          const std::function<ClientOutcome()>& discover,
                          const PortIdentitySource& identify, const RandomSource& random,
                          const SecretSource& secret);

}  // namespace orvane::client
