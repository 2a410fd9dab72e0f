// SPDX-License-Identifier: Apache-2.0
// The service endpoint: listens on `<runtime dir>/<service name>`, asks its
// delegate what each new connection exports, and runs every accepted
// connection on a thread of its own. A connection whose kernel credentials
// the verifier does not consider is refused at accept, before it holds
// anything. Admission is bounded and fair: a user (with every id they map in
// user namespaces of their own) has at most a share of the open connections,
// a reserve of them is kept for root, and connections beyond a bound wait
// their turn, in the order they came, without a thread; one whose turn does
// not come in time, or that finds the waiting line full, is told the helper
// is busy.
//
// A platform seam, with Connection: the helper is written against these two
// headers only. A macOS build implements them on NSXPCListener and
// NSXPCConnection and drops the socket, channel and wire code of this folder
// (docs/architecture.md).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "platform/codesign/admission/peer_verifier.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/endpoint.h"

namespace orvane::ipc {

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  // What a new connection exports, given to it as it is made; null closes
  // it. Called on the listener's accept thread.
  virtual std::shared_ptr<const ConnectionExports> listenerShouldAcceptNewConnection(
      Listener& listener) = 0;
};

struct ListenerLimits {
  // Connections being admitted or served at once, each on a thread.
  std::size_t maxConnections = 64;
  // Of those, connections whose peer runs as the same user.
  std::size_t maxConnectionsPerUser = 16;
  // Of those, as many as this only root's peers may take, and as many
  // places in the waiting line: other users together never hold them, so
  // root waits only behind its own connections.
  std::size_t rootReserve = 8;
  // Connections waiting for their turn, in all and per user; one more is
  // told the helper is busy.
  std::size_t maxWaiting = 256;
  std::size_t maxWaitingPerUser = 64;
  // How long a connection may wait for its turn before it is told the
  // helper is busy; below the client's own 30 s, so it learns why.
  std::chrono::milliseconds admissionDeadline{20'000};
  // An admitted connection that neither completes a request nor reads a
  // reply for this long is closed.
  std::chrono::milliseconds idleTimeout{10'000};
  // Reply bytes a peer may leave unread (beyond the socket's own buffer)
  // before its connection is closed.
  std::size_t maxUnsentBytes = 1024 * 1024;
};

class Listener {
 public:
  // `verifier` admits or refuses the peer of every connection.
  Listener(std::string serviceName, std::shared_ptr<codesign::PeerVerifier> verifier,
           std::string runtimeDirectory = std::string(defaultRuntimeDirectory()),
           ListenerLimits limits = {});
  // Stops accepting, removes its socket file, ends every open connection and
  // waits for their threads.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Must come before resume(): the accept thread reads the delegate without
  // a lock, so it is never changed once accepting has begun.
  void setDelegate(std::shared_ptr<ListenerDelegate> delegate);

  // Creates the socket and starts accepting. Refuses while another process
  // serves the name; a stale socket file is replaced. Calling it again once
  // running does nothing and succeeds. Returns done, or why the listener
  // does not serve (it then holds no socket and no thread).
  Status resume();

  // Starts accepting on `listeningSocket`, a socket that a service manager
  // created and passed on (socket activation), instead of binding one. It
  // must be a listening Unix stream socket bound to this service's path;
  // otherwise it is closed and nothing starts. The listener owns it from
  // here on but leaves the socket file to the manager.
  Status resumeOnInheritedSocket(int listeningSocket);

  const std::string& serviceName() const { return serviceName_; }

 private:
  struct Registry;

  // A connection waiting for its turn; owned by the accept thread.
  struct Waiting {
    UniqueFd fd;
    uid_t owner;  // whose share it counts against (shareOwnerOf)
    bool root;    // the peer is root itself: the reserve is for it
    std::chrono::steady_clock::time_point deadline;
  };

  Status bindEndpoint(const std::string& path);
  Status startAccepting();
  void acceptLoop();
  void acceptOne();
  void dropGoneAndLate(const std::vector<short>& waitingEvents);
  void startWaiting();
  void startConnection(UniqueFd fd, uid_t owner, bool root);
  // A connection thread: serves `work`, then waits for more while fewer
  // than a few threads wait already.
  static void serveConnections(const std::shared_ptr<Registry>& registry,
                               std::function<void()> work);
  // How long until memory is to be given back: none when no connection was
  // served since it last was; while connections are open, the time after
  // which to look again (a connection's end does not wake this thread unless
  // others wait for its place).
  std::optional<std::chrono::milliseconds> untilTrim();
  void trimIfStillIdle();

  const std::string serviceName_;
  const std::shared_ptr<codesign::PeerVerifier> verifier_;
  const std::string runtimeDirectory_;
  const ListenerLimits limits_;
  std::shared_ptr<ListenerDelegate> delegate_;
  std::shared_ptr<Registry> registry_;

  std::string path_;                    // the socket file this listener bound; empty when inherited
  UniqueFd listenFd_;                   // -1 until resume() has bound the endpoint
  std::atomic<bool> stopping_ = false;  // set before the accept thread is woken to end
  std::deque<Waiting> waiting_;         // accept thread only
  dev_t socketDevice_ = 0;
  ino_t socketInode_ = 0;
  std::thread acceptThread_;
};

}  // namespace orvane::ipc
