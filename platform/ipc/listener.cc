// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/io.h"
#include "base/mutex.h"
#include "base/system_failure.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/share_owner.h"
#include "platform/ipc/wire.h"

namespace orvane::ipc {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Tells a connection that the helper will not serve it now, and closes it.
// The socket is new and empty, so the frame fits without waiting.
void turnAway(UniqueFd fd, wire::BusyReason reason) {
  const std::string frame = wire::encode(wire::Busy{reason});
  (void)!::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void wake(int eventFd) {
  const std::uint64_t one = 1;
  (void)!::write(eventFd, &one, sizeof one);
}

// After a burst, give the memory its threads' allocations held back to the
// system, so the helper returns to its idle size.
void returnFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// How long the helper must have been without connections before it gives
// memory back: a trim walks the whole heap, and the next request would only
// fault the pages in again, so it is not done between one client's requests.
constexpr std::chrono::milliseconds kIdleBeforeTrim{250};

// Threads kept waiting for the next connection once theirs has ended: a
// thread made and ended per connection costs more than the connection's own
// socket I/O. More than these end with their connection, so a burst leaves
// no crowd of threads behind.
constexpr std::size_t kKeptIdleThreads = 2;

// Whether `fd` is a listening Unix stream socket bound to `path`: what the
// service manager was configured to pass, and nothing else.
Status checkListeningSocket(int fd, const std::string& path) {
  int domain = 0, type = 0, listening = 0;
  socklen_t length = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) {
    return systemFailure("inherited socket");
  }
  length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
    return systemFailure("inherited socket");
  }
  length = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0) {
    return systemFailure("inherited socket");
  }
  if (domain != AF_UNIX || type != SOCK_STREAM) {
    return Failure{"the inherited socket is not a Unix stream socket"};
  }
  if (listening == 0) return Failure{"the inherited socket is not listening"};
  sockaddr_un address{};
  length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return systemFailure("inherited socket");
  }
  const std::size_t pathOffset = offsetof(sockaddr_un, sun_path);
  std::string bound;
  if (length > pathOffset) {
    bound.assign(address.sun_path, ::strnlen(address.sun_path, length - pathOffset));
  }
  // An abstract address starts with a NUL and so reads as empty here.
  if (bound != path) {
    return Failure{"the inherited socket is bound to \"" + bound + "\", not " + path};
  }
  return {};
}

}  // namespace

// Open connections, shared with their threads so that a thread may finish
// after the listener has begun to go away.
struct Listener::Registry {
  Registry() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  Mutex mutex;
  CondVar idle;  // notified when a connection ends
  std::set<std::shared_ptr<Channel>> open GUARDED_BY(mutex);
  std::map<uid_t, std::size_t> openPerUser GUARDED_BY(mutex);  // by share owner
  std::size_t openRoot GUARDED_BY(mutex) = 0;                  // root's own peers
  bool stopping GUARDED_BY(mutex) = false;
  // Connections started since memory was last given back, and when the
  // last one ended.
  bool servedSinceTrim GUARDED_BY(mutex) = false;
  Clock::time_point lastEnded GUARDED_BY(mutex);
  // Connections wait on the accept thread for a place: a connection that
  // ends wakes it only then. The accept thread sets it before it looks for
  // places (so an end after that look wakes it) and clears it once nothing
  // waits.
  bool anyWaiting GUARDED_BY(mutex) = false;
  // Threads waiting for a connection to serve, and the connections handed
  // to them; a thread takes the first.
  std::size_t idleThreads GUARDED_BY(mutex) = 0;
  std::deque<std::function<void()>> work GUARDED_BY(mutex);
  CondVar workReady;  // notified when work is handed over, or on stopping
  // Written when a connection ends while others wait, so the accept thread
  // starts the next one; lives as long as the last connection's thread.
  const UniqueFd wakeFd;
};

Listener::Listener(std::string serviceName, std::shared_ptr<codesign::PeerVerifier> verifier,
                   std::string runtimeDirectory, ListenerLimits limits)
    : serviceName_(std::move(serviceName)),
      verifier_(std::move(verifier)),
      runtimeDirectory_(std::move(runtimeDirectory)),
      limits_(limits),
      registry_(std::make_shared<Registry>()) {}

Listener::~Listener() {
  stopping_ = true;
  if (acceptThread_.joinable()) {
    wake(registry_->wakeFd.get());
    acceptThread_.join();
  }
  waiting_.clear();
  if (listenFd_.valid()) {
    // Remove the socket file only while it is still the one we bound; an
    // inherited socket's file belongs to the service manager.
    struct stat st {};
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDevice_ &&
        st.st_ino == socketInode_) {
      ::unlink(path_.c_str());
    }
    listenFd_.reset();
  }

  MutexLock lock(registry_->mutex);
  registry_->stopping = true;
  registry_->workReady.notifyAll();
  for (const auto& channel : registry_->open) channel->shutdown();
  while (!registry_->open.empty()) registry_->idle.wait(registry_->mutex);
}

void Listener::setDelegate(std::shared_ptr<ListenerDelegate> delegate) {
  delegate_ = std::move(delegate);
}

Status Listener::resume() {
  if (listenFd_.valid()) return {};
  Result<std::string> path = endpointPath(runtimeDirectory_, serviceName_);
  if (!path) return path.error();
  if (Status bound = bindEndpoint(path.value()); !bound) return bound;
  return startAccepting();
}

Status Listener::resumeOnInheritedSocket(int listeningSocket) {
  UniqueFd inherited(listeningSocket);
  if (listenFd_.valid()) return Failure{"the listener is already running"};
  Result<std::string> path = endpointPath(runtimeDirectory_, serviceName_);
  if (!path) return path.error();
  if (Status checked = checkListeningSocket(inherited.get(), path.value()); !checked) {
    return checked;
  }
  // listen() again makes this process the peer that later connections
  // name, where they would name the service manager that created the socket.
  if (::fcntl(inherited.get(), F_SETFD, FD_CLOEXEC) != 0 || ::listen(inherited.get(), 64) != 0) {
    return systemFailure("inherited socket");
  }
  listenFd_ = std::move(inherited);
  return startAccepting();
}

Status Listener::startAccepting() {
  if (!registry_->wakeFd.valid()) {
    if (!path_.empty()) ::unlink(path_.c_str());
    listenFd_.reset();
    return Failure{"eventfd: no descriptor to spare"};
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return {};
}

Status Listener::bindEndpoint(const std::string& path) {
  // Held while probing, replacing and binding, so two listeners starting at
  // once cannot both find the name free.
  UniqueFd directory(::open(runtimeDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return systemFailure(runtimeDirectory_);
  if (retryInterrupted([&] { return ::flock(directory.get(), LOCK_EX); }) != 0) {
    return systemFailure("lock " + runtimeDirectory_);
  }

  sockaddr_un address = socketAddress(path);
  {
    // Non-blocking, so a server whose queue is full answers EAGAIN at once
    // rather than holding this start-up.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) return systemFailure("socket");
    const int connected = retryInterrupted([&] {
      return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    });
    int error = connected == 0 ? 0 : errno;
    if (error == 0 || error == EAGAIN) {
      return Failure{"another process already serves " + serviceName_ + " at " + path};
    }
    if (error == ECONNREFUSED) {
      // Nobody listens: a socket file left by an earlier run. Anything that
      // is not a socket is not ours to remove.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return systemFailure(path);
      if (!S_ISSOCK(st.st_mode)) return Failure{path + " exists and is not a socket"};
      if (::unlink(path.c_str()) != 0) return systemFailure("remove " + path);
    } else if (error != ENOENT) {
      return systemFailure(path, error);
    }
  }

  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listening.get() < 0) return systemFailure("socket");
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return systemFailure("bind " + path);
  }
  // Admission is by the peer's signature, not by file mode; the runtime
  // directory decides who can reach the socket at all.
  struct stat st {};
  if (::chmod(path.c_str(), 0666) != 0 || ::lstat(path.c_str(), &st) != 0 ||
      ::listen(listening.get(), 64) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return systemFailure("listen " + path, error);
  }
  path_ = path;
  socketDevice_ = st.st_dev;
  socketInode_ = st.st_ino;
  listenFd_ = std::move(listening);
  return {};
}

void Listener::acceptLoop() {
  std::vector<pollfd> fds;
  std::vector<short> waitingEvents;
  while (!stopping_) {
    fds.clear();
    fds.push_back({listenFd_.get(), POLLIN, 0});
    fds.push_back({registry_->wakeFd.get(), POLLIN, 0});
    // A waiting client that gives up is noticed, so it holds no place.
    for (const Waiting& waiting : waiting_) fds.push_back({waiting.fd.get(), POLLRDHUP, 0});
    std::chrono::milliseconds timeout(-1);  // without end
    if (!waiting_.empty()) {
      // Deadlines follow the order of arrival: the first is the nearest.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(waiting_.front().deadline - Clock::now());
      timeout = std::clamp<std::chrono::milliseconds>(left, {}, std::chrono::minutes(1));
    }
    std::optional<std::chrono::milliseconds> trimIn;
    if (waiting_.empty()) trimIn = untilTrim();
    if (trimIn) timeout = *trimIn;
    Result<int, SystemError> ready = pollReady(fds, timeout);
    if (!ready) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (stopping_) return;
    if (ready.value() == 0 && trimIn) trimIfStillIdle();
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(registry_->wakeFd.get(), &count, sizeof count);
    }
    waitingEvents.clear();
    for (std::size_t i = 2; i < fds.size(); ++i) waitingEvents.push_back(fds[i].revents);
    dropGoneAndLate(waitingEvents);
    if (fds[0].revents != 0) acceptOne();
    startWaiting();
  }
}

std::optional<std::chrono::milliseconds> Listener::untilTrim() {
  MutexLock lock(registry_->mutex);
  if (!registry_->servedSinceTrim) return std::nullopt;
  if (!registry_->open.empty()) return kIdleBeforeTrim;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(registry_->lastEnded +
                                                                 kIdleBeforeTrim - Clock::now());
  return std::clamp<std::chrono::milliseconds>(left, {}, kIdleBeforeTrim);
}

void Listener::trimIfStillIdle() {
  {
    MutexLock lock(registry_->mutex);
    if (!registry_->servedSinceTrim || !registry_->open.empty() ||
        Clock::now() - registry_->lastEnded < kIdleBeforeTrim) {
      return;
    }
    registry_->servedSinceTrim = false;
  }
  returnFreeMemory();
}

void Listener::acceptOne() {
  UniqueFd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.valid()) {
    // A connection that went before we took it, or a transient lack of
    // descriptors: keep serving the others.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return;
  }
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return;
  // The kernel's word first: a peer it does not vouch for costs this one
  // call, and is told so at once (a new, empty socket takes the frame).
  if (!verifier_->considers({credentials.pid, credentials.uid, credentials.gid})) {
    const std::string refused = wire::encode(wire::Refused{});
    (void)!::send(fd.get(), refused.data(), refused.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return;
  }
  const bool root = credentials.uid == 0;
  const uid_t owner = shareOwnerOf(credentials.pid, credentials.uid);
  std::size_t fromUser = 0;
  std::size_t fromOthers = 0;
  for (const Waiting& waiting : waiting_) {
    if (waiting.owner == owner && waiting.root == root) ++fromUser;
    if (!waiting.root) ++fromOthers;
  }
  const std::size_t othersMayWait =
      limits_.maxWaiting - std::min(limits_.rootReserve, limits_.maxWaiting);
  if (fromUser >= limits_.maxWaitingPerUser) {
    turnAway(std::move(fd), wire::BusyReason::userAtLimit);
  } else if (waiting_.size() >= limits_.maxWaiting || (!root && fromOthers >= othersMayWait)) {
    turnAway(std::move(fd), wire::BusyReason::helperAtCapacity);
  } else {
    waiting_.push_back({std::move(fd), owner, root, Clock::now() + limits_.admissionDeadline});
  }
}

void Listener::dropGoneAndLate(const std::vector<short>& waitingEvents) {
  const auto now = Clock::now();
  std::size_t index = 0;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++index) {
    const short events = index < waitingEvents.size() ? waitingEvents[index] : 0;
    if ((events & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      it = waiting_.erase(it);
    } else if (it->deadline <= now) {
      turnAway(std::move(it->fd), wire::BusyReason::waitedTooLong);
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

void Listener::startWaiting() {
  {
    // Set before any place is looked for: a connection that ends after the
    // look below wakes this thread to look again.
    MutexLock lock(registry_->mutex);
    registry_->anyWaiting = !waiting_.empty();
  }
  if (waiting_.empty()) return;
  const std::size_t othersMayHold =
      limits_.maxConnections - std::min(limits_.rootReserve, limits_.maxConnections);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    {
      MutexLock lock(registry_->mutex);
      if (registry_->open.size() >= limits_.maxConnections) return;
      const bool othersFull = registry_->open.size() - registry_->openRoot >= othersMayHold;
      auto user = registry_->openPerUser.find(it->owner);
      if ((!it->root && othersFull) ||
          (user != registry_->openPerUser.end() && user->second >= limits_.maxConnectionsPerUser)) {
        // This user's turn comes when one of its own connections (or, past
        // the others' part, any other user's) ends; root behind it goes
        // first.
        ++it;
        continue;
      }
    }
    Waiting next = std::move(*it);
    it = waiting_.erase(it);
    startConnection(std::move(next.fd), next.owner, next.root);
  }
  if (waiting_.empty()) {
    MutexLock lock(registry_->mutex);
    registry_->anyWaiting = false;
  }
}

void Listener::startConnection(UniqueFd fd, uid_t owner, bool root) {
  std::shared_ptr<const ConnectionExports> exports =
      delegate_ ? delegate_->listenerShouldAcceptNewConnection(*this) : nullptr;
  if (!exports) return;
  auto channel = std::make_shared<Channel>(std::move(fd), limits_.maxUnsentBytes);
  std::unique_ptr<Connection> connection(
      new Connection(channel, verifier_, limits_.idleTimeout, std::move(exports)));
  auto finish = [registry = registry_, channel, owner, root] {
    channel->shutdown();
    bool othersWait = false;
    {
      MutexLock lock(registry->mutex);
      registry->open.erase(channel);
      if (root) --registry->openRoot;
      auto user = registry->openPerUser.find(owner);
      if (user != registry->openPerUser.end() && --user->second == 0) {
        registry->openPerUser.erase(user);
      }
      registry->lastEnded = Clock::now();
      othersWait = registry->anyWaiting;
      registry->idle.notifyAll();
    }
    // The accept thread starts the next waiting connection. (It gives memory
    // back once the helper has stayed idle without being woken for it.)
    if (othersWait) wake(registry->wakeFd.get());
  };
  // A shared_ptr, so that the work is copyable into a std::function.
  std::function<void()> work =
      [finish, connection = std::shared_ptr<Connection>(std::move(connection))]() mutable {
        try {
          connection->serve();
        } catch (...) {
          // Nothing may escape a connection's thread; the connection just ends.
        }
        connection.reset();
        finish();
      };
  {
    MutexLock lock(registry_->mutex);
    if (registry_->stopping) return;
    registry_->open.insert(channel);
    ++registry_->openPerUser[owner];
    if (root) ++registry_->openRoot;
    registry_->servedSinceTrim = true;
    if (registry_->idleThreads > registry_->work.size()) {
      registry_->work.push_back(std::move(work));
      registry_->workReady.notifyOne();
      return;
    }
  }
  try {
    std::thread([registry = registry_, work = std::move(work)]() mutable {
      serveConnections(registry, std::move(work));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to serve it (the system is out of threads): this client is
    // told the helper is busy, and the listener goes on accepting.
    channel->enqueue(wire::encode(wire::Busy{wire::BusyReason::helperAtCapacity}));
    finish();
  }
}

void Listener::serveConnections(const std::shared_ptr<Registry>& registry,
                                std::function<void()> work) {
  for (;;) {
    work();
    work = nullptr;
    MutexLock lock(registry->mutex);
    if (registry->stopping || registry->idleThreads >= kKeptIdleThreads) return;
    ++registry->idleThreads;
    while (registry->work.empty() && !registry->stopping) registry->workReady.wait(registry->mutex);
    --registry->idleThreads;
    if (registry->work.empty()) return;  // stopping
    work = std::move(registry->work.front());
    registry->work.pop_front();
  }
}

}  // namespace orvane::ipc
