// SPDX-License-Identifier: Apache-2.0
// One accepted client connection. The listener's delegate configures it
// (requirement, exported interface, exported object) and resumes it; it then
// admits its peer and serves the peer's requests in order on a thread of its
// own, which also writes the replies queued to it. A peer that leaves it idle
// for a while is closed.
//
// A platform seam (see listener.h): on macOS, an NSXPCConnection with the
// same three settings.
#pragma once

#include <chrono>
#include <memory>

#include "platform/codesign/admission/peer_verifier.h"
#include "platform/codesign/requirement/requirement.h"
#include "protocol/exported_interface.h"
#include "protocol/mac_service_protocol.h"

namespace orvane::ipc {

class Channel;

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Settings take effect only before resume(). A connection resumed without
  // all three is refused: nothing is exported by default.
  // The requirement as read once where the program starts; shared by every
  // connection and never changed.
  void setCodeSigningRequirement(std::shared_ptr<const codesign::Requirement> requirement);
  void setExportedInterface(std::shared_ptr<const ExportedInterface> interface);
  void setExportedObject(std::shared_ptr<MACServiceProtocol> object);
  void resume();

  bool isResumed() const { return resumed_; }

 private:
  friend class Listener;
  Connection(std::shared_ptr<Channel> channel, std::shared_ptr<codesign::PeerVerifier> verifier,
             std::chrono::milliseconds idleTimeout);

  // Runs on the connection's own thread until the peer goes, sends a
  // malformed frame, fails admission or its re-check, or stays idle (sends
  // no request and reads no reply) for the idle timeout.
  void serve();

  std::shared_ptr<Channel> channel_;
  std::shared_ptr<codesign::PeerVerifier> verifier_;
  const std::chrono::milliseconds idleTimeout_;
  std::shared_ptr<const codesign::Requirement> requirement_;
  std::shared_ptr<const ExportedInterface> interface_;
  std::shared_ptr<MACServiceProtocol> object_;
  bool resumed_ = false;
};

}  // namespace orvane::ipc
