// SPDX-License-Identifier: Apache-2.0
// One accepted client connection. It is made with what it exports (the
// listener's delegate gives that), then admits its peer and serves the
// peer's requests in order on a thread of its own, which also writes the
// replies queued to it. A peer that leaves it idle for a while is closed.
//
// A platform seam (see listener.h): on macOS, an NSXPCConnection with the
// same three settings.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/codesign/admission/peer_verifier.h"
#include "platform/codesign/requirement/requirement.h"
#include "protocol/exported_interface.h"
#include "protocol/mac_service_protocol.h"

namespace orvane::ipc {

class Channel;

// What a connection exports, and to whom: the same for every connection,
// made once and never changed. A connection missing any of the three is
// refused: nothing is exported by default.
struct ConnectionExports {
  // The requirement its peer must satisfy, as read once where the program
  // starts.
  std::shared_ptr<const codesign::Requirement> requirement;
  std::shared_ptr<const ExportedInterface> interface;
  std::shared_ptr<MACServiceProtocol> object;
  // Told of a peer refused at admission, on the connection's thread: the
  // kernel's credentials of the peer (defaults where the kernel gave none)
  // and the verifier's reason, which the peer itself is never sent. The
  // reason may quote what the peer controls (its executable's path, say).
  // Optional; a macOS build refuses inside NSXPCConnection and tells nobody.
  std::function<void(const codesign::PeerCredentials& peer, std::string_view reason)>
      admissionRefusalObserver;
};

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  friend class Listener;
  Connection(std::shared_ptr<Channel> channel, std::shared_ptr<codesign::PeerVerifier> verifier,
             std::chrono::milliseconds idleTimeout,
             std::shared_ptr<const ConnectionExports> exports);

  // Runs on the connection's own thread until the peer goes, sends a
  // malformed frame, fails admission or its re-check, or stays idle (sends
  // no request and reads no reply) for the idle timeout.
  void serve();
  void reportRefusal(std::string_view reason);

  std::shared_ptr<Channel> channel_;
  std::shared_ptr<codesign::PeerVerifier> verifier_;
  const std::chrono::milliseconds idleTimeout_;
  const std::shared_ptr<const ConnectionExports> exports_;
};

}  // namespace orvane::ipc
