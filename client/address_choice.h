// SPDX-License-Identifier: Apache-2.0
// The addresses orvanectl can ask for besides one typed in full: a random
// one, a random one under the hardware's vendor prefix, the hardware's own,
// and a stable one derived from a per-machine secret. Pure: the random
// source and the secret are passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/status.h"
#include "records/network_interface.h"

namespace orvane::client {

struct AddressRequest {
  enum class Form { given, random, randomKeepingVendor, reset, stable };
  Form form = Form::given;
  std::string given;  // the address as typed, for Form::given
  std::string label;  // for Form::stable; may be empty
};

// The per-machine secret of stable addresses (raw bytes), or why it is not
// to be had. Asked for only by the stable form.
using SecretSource = std::function<Result<std::string>()>;
// Fills the span with uniformly random bytes; false when it cannot.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// What the kernel says of a port beyond discovery: whether its hardware
// address is a permanent one (where it is not, discovery shows the current
// address as the hardware address), and its kernel name.
struct PortIdentity {
  bool permanentAddress = true;
  std::string kernelName;  // empty: not known, the device name stands in
};

// What the kernel says of the port with this device name.
using PortIdentitySource = std::function<PortIdentity(const std::string& device)>;

// The form an ADDRESS argument names: the words random, reset and stable,
// otherwise an address given as typed (the helper judges it).
AddressRequest::Form addressForm(std::string_view argument);

// Whether the form needs the port's entry from discovery.
bool needsPort(AddressRequest::Form form);

// The address to ask the helper for, in canonical text. `port` is the
// device's entry from discovery and `identity` what the kernel says of it;
// both are read only when needsPort(form). Every chosen address other than a
// given one is an acceptable unicast address; all but the reset form are
// locally administered or, keeping the vendor, carry the hardware's
// universally administered prefix. A port without a permanent address is
// refused reset, and its stable address is keyed on its kernel name
// (stableKey).
Result<std::string> chooseAddress(const AddressRequest& request, const NetworkInterface& port,
                                  const PortIdentity& identity, const RandomSource& random,
                                  const SecretSource& secret);

// What a port's stable address is keyed on besides its device name and the
// label: its permanent hardware address, or, without one, its kernel name
// ("kernel name enp3s0"), which lasts where the current address does not.
std::string stableKey(const NetworkInterface& port, const PortIdentity& identity);

// The stable address of `device` with key `key` (stableKey) and `label`
// under `secret`: HMAC-SHA256 over the three, its first six bytes made a
// locally administered unicast address.
std::string stableAddress(std::string_view secret, std::string_view device, std::string_view key,
                          std::string_view label);

}  // namespace orvane::client
