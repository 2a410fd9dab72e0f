// SPDX-License-Identifier: Apache-2.0
// OrvaneClient: the caller's side of the helper's socket. Connects by service
// name, completes the admission handshake and sends the two requests, each
// answered with the helper's data, its error text, or why there was no answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "platform/ipc/wire.h"
#include "protocol/mac_service_protocol.h"

namespace orvane::client {

struct ClientError {
  enum class Kind {
    noHelper,         // nothing listens at the service's socket
    notAdmitted,      // refused: this program may not use the helper
    busy,             // the helper would serve us, but not now; try again later
    untrustedHelper,  // the process serving the name failed our check of it
    helperWentAway,   // closed before answering (also before admitting us)
    timedOut,
    protocolError,    // sent something we cannot read
    invalidArgument,  // a text we may not send (not UTF-8, too long)
  };
  Kind kind;
  std::string detail;
};

// A sentence for people, naming the kind and its detail.
std::string describe(const ClientError& error);

// What a request came back with: the helper's data, its error text, or why
// there was no answer. Exactly one is there; each accessor gives its own, or
// null when the outcome is another.
class ClientOutcome {
 public:
  // Implicit, so that a request can `return ReplyData{...};`.
  ClientOutcome(ReplyData data) : data_(std::move(data)) {}
  ClientOutcome(ReplyError refusal) : refusal_(std::move(refusal)) {}
  ClientOutcome(ClientError failure) : failure_(std::move(failure)) {}

  const ReplyData* data() const { return data_ ? &*data_ : nullptr; }
  const ReplyError* refusal() const { return refusal_ ? &*refusal_ : nullptr; }
  const ClientError* failure() const { return failure_ ? &*failure_ : nullptr; }

 private:
  std::optional<ReplyData> data_;
  std::optional<ReplyError> refusal_;
  std::optional<ClientError> failure_;
};

// Checks the process behind a freshly connected socket before anything is
// sent to it: done when it is trusted, or why it is not.
using HelperCheck = std::function<Status(int connectedSocket)>;

struct ClientOptions {
  std::string serviceName;                    // empty: the helper's identifier
  std::string runtimeDirectory;               // empty: the build's runtime directory
  std::chrono::milliseconds timeout{30'000};  // per request, connecting included
  // Added to an address change's timeout: how long the helper may wait for
  // its user to authenticate (the build's authorization timeout).
  std::chrono::milliseconds authorizationTime{0};
  // The helper's identity check, made on every connection before anything is
  // sent. Empty: the signed-helper check (runs as root, satisfies
  // helperRequirement).
  HelperCheck checkHelper;
};

class OrvaneClient {
 public:
  explicit OrvaneClient(ClientOptions options = {});
  OrvaneClient(const OrvaneClient&) = delete;
  OrvaneClient& operator=(const OrvaneClient&) = delete;

  // "discoverWithReply:"
  ClientOutcome discover();
  // "setAddress:onDevice:withReply:"
  ClientOutcome setAddress(std::string_view address, std::string_view device);

 private:
  ClientOutcome call(std::string_view selector, std::vector<std::string> arguments,
                     std::chrono::milliseconds longer = {});
  StatusOf<ClientError> connectAndHandshake(std::chrono::steady_clock::time_point deadline);
  StatusOf<ClientError> connectSocket(const std::string& socketPath,
                                      std::chrono::steady_clock::time_point deadline);
  void disconnect();

  ClientOptions options_;
  UniqueFd fd_;  // -1 while not connected
  ipc::wire::Nonce nonce_{};
  std::uint64_t nextId_ = 1;
};

}  // namespace orvane::client
