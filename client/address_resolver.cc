// SPDX-License-Identifier: Apache-2.0
#include "client/address_resolver.h"

#include <algorithm>
#include <utility>

#include "protocol/refusal_texts.h"

namespace orvane::client {

Resolution resolveAddress(const AddressRequest& request, std::string_view device,
                          const std::function<ClientOutcome()>& discover,
                          const PortIdentitySource& identify, const RandomSource& random,
                          const SecretSource& secret) {
  NetworkInterface port;
  port.id = std::string(device);
  PortIdentity identity;
  if (needsPort(request.form)) {
    ClientOutcome listed = discover();
    if (const ClientError* failure = listed.failure()) return ResolutionFailure(*failure);
    if (const ReplyError* refused = listed.refusal()) return ResolutionFailure(*refused);
    Result<std::vector<NetworkInterface>> interfaces =
        JSONDecoder().decodeInterfaces(listed.data()->bytes);
    if (!interfaces) return ResolutionFailure(UnreadableListing{interfaces.error()});
    const std::vector<NetworkInterface>& list = interfaces.value();
    // Exact names, as the helper matches devices.
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const NetworkInterface& i) { return i.id == device; });
    if (found == list.end()) {
      return ResolutionFailure(ReplyError{std::string(kUnrecognizedDeviceText)});
    }
    port = *found;
    if (identify) identity = identify(port.id);
  }
  Result<std::string> chosen = chooseAddress(request, port, identity, random, secret);
  if (!chosen) return ResolutionFailure(ReplyError{std::move(chosen).error().reason});
  return std::move(chosen).value();
}

}  // namespace orvane::client
