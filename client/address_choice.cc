// SPDX-License-Identifier: Apache-2.0
#include "client/address_choice.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "core/mac_address.h"

namespace orvane::client {
namespace {

// A draw that happens to be an address the helper refuses (02:00:00:00:00:00,
// or the all-zero host part under a vendor prefix of zeros) is drawn again;
// more than a few in a row means the source is broken.
constexpr int kMaxDraws = 8;

void appendField(std::string& message, std::string_view field) {
  // Length-prefixed, so no two different triples give the same message.
  const auto size = static_cast<std::uint32_t>(field.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    message.push_back(static_cast<char>((size >> shift) & 0xff));
  }
  message.append(field);
}

Result<std::string> drawAddress(const RandomSource& random,
                                const std::function<std::string(MACBytes)>& make) {
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    MACBytes drawn{};
    if (!random(drawn)) return Failure{"the system's random source failed"};
    std::string address = make(drawn);
    if (isValidUnicastMAC(address)) return address;
  }
  return Failure{"the system's random source gives no usable address"};
}

}  // namespace

AddressRequest::Form addressForm(std::string_view argument) {
  if (argument == "random") return AddressRequest::Form::random;
  if (argument == "reset") return AddressRequest::Form::reset;
  if (argument == "stable") return AddressRequest::Form::stable;
  return AddressRequest::Form::given;
}

bool needsPort(AddressRequest::Form form) {
  return form == AddressRequest::Form::randomKeepingVendor || form == AddressRequest::Form::reset ||
         form == AddressRequest::Form::stable;
}

std::string stableKey(const NetworkInterface& port, const PortIdentity& identity) {
  if (identity.permanentAddress) return normalizeMAC(port.hardwareMAC).value_or(port.hardwareMAC);
  return "kernel name " + (identity.kernelName.empty() ? port.id : identity.kernelName);
}

std::string stableAddress(std::string_view secret, std::string_view device, std::string_view key,
                          std::string_view label) {
  std::string message = "orvane stable address 1";
  appendField(message, device);
  appendField(message, key);
  appendField(message, label);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
       &length);
  // 32 bytes give five windows of six; the first that is an acceptable
  // address wins (the first fails only for 02:00:00:00:00:00).
  for (unsigned int offset = 0; offset + 6 <= length; offset += 6) {
    MACBytes bytes{};
    std::copy_n(digest.begin() + offset, bytes.size(), bytes.begin());
    std::string address = locallyAdministeredMAC(bytes);
    if (isValidUnicastMAC(address)) return address;
  }
  return "02:00:00:00:00:01";  // unreachable: would need 2^-230 luck
}

Result<std::string> chooseAddress(const AddressRequest& request, const NetworkInterface& port,
                                  const PortIdentity& identity, const RandomSource& random,
                                  const SecretSource& secret) {
  using Form = AddressRequest::Form;
  switch (request.form) {
    case Form::given:
      return request.given;
    case Form::random:
      return drawAddress(random, locallyAdministeredMAC);
    case Form::randomKeepingVendor: {
      const auto hardware = macBytes(port.hardwareMAC);
      if (!hardware || !isValidUnicastMAC(port.hardwareMAC)) {
        return Failure{port.id + " has no usable hardware address to take a vendor prefix from"};
      }
      if (isLocallyAdministeredMAC(port.hardwareMAC)) {
        return Failure{port.id + "'s hardware address " + port.hardwareMAC +
                       " is locally administered: it has no vendor prefix to keep"};
      }
      return drawAddress(random, [&](MACBytes drawn) {
        std::copy_n(hardware->begin(), 3, drawn.begin());
        return formatMAC(drawn);
      });
    }
    case Form::reset:
      if (!identity.permanentAddress) {
        return Failure{port.id +
                       " has no permanent hardware address to reset to: the hardware address "
                       "shown is its current one"};
      }
      if (!isValidUnicastMAC(port.hardwareMAC)) {
        return Failure{port.id + " has no usable hardware address to reset to"};
      }
      return *normalizeMAC(port.hardwareMAC);
    case Form::stable: {
      if (identity.permanentAddress && !isValidUnicastMAC(port.hardwareMAC)) {
        return Failure{port.id + " has no usable hardware address to derive an address from"};
      }
      Result<std::string> key = secret();
      if (!key) return key.error();
      return stableAddress(key.value(), port.id, stableKey(port, identity), request.label);
    }
  }
  return Failure{"unknown address form"};
}

}  // namespace orvane::client
