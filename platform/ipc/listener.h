// The service endpoint: listens on `<runtime dir>/<service name>`, hands each
// new connection to its delegate for configuration, and runs every resumed
// connection on a thread of its own, up to a bound on open connections.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "platform/codesign/peer_verifier.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/endpoint.h"

namespace orvane::ipc {

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  // Configures and resumes `connection`; returning false, or leaving it
  // unresumed, closes it. Called on the listener's accept thread.
  virtual bool listenerShouldAcceptNewConnection(Listener& listener, Connection& connection) = 0;
};

struct ListenerError {
  std::string description;
};

inline constexpr std::size_t kDefaultMaxConnections = 32;

class Listener {
 public:
  // `verifier` admits or refuses the peer of every connection.
  Listener(std::string serviceName, std::shared_ptr<codesign::PeerVerifier> verifier,
           std::string runtimeDirectory = std::string(defaultRuntimeDirectory()),
           std::size_t maxConnections = kDefaultMaxConnections);
  // Stops accepting, removes its socket file, ends every open connection and
  // waits for their threads.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void setDelegate(std::shared_ptr<ListenerDelegate> delegate);

  // Creates the socket and starts accepting. Refuses while another process
  // serves the name; a stale socket file is replaced. Calling it again once
  // running does nothing.
  std::optional<ListenerError> resume();

  const std::string& serviceName() const { return serviceName_; }

 private:
  struct Registry;

  std::optional<ListenerError> bindEndpoint(const std::string& path);
  void acceptLoop();
  void startConnection(int fd);

  const std::string serviceName_;
  const std::shared_ptr<codesign::PeerVerifier> verifier_;
  const std::string runtimeDirectory_;
  const std::size_t maxConnections_;
  std::shared_ptr<ListenerDelegate> delegate_;
  std::shared_ptr<Registry> registry_;

  std::string path_;
  UniqueFd listenFd_;  // -1 until resume() has bound the endpoint
  UniqueFd wakeFd_;    // an eventfd that stops the accept loop
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  std::thread acceptThread_;
};

}  // namespace orvane::ipc
