#include "platform/ipc/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/ipc/channel.h"

namespace orvane::ipc {
namespace {

// A reply that cannot be written within this time is given up, so a peer
// that stops reading cannot hold the service (and its lock) for ever.
constexpr timeval kSendTimeout{10, 0};

std::string describe(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

// Open connections, shared with their threads so that a thread may finish
// after the listener has begun to go away.
struct Listener::Registry {
  std::mutex mutex;
  std::condition_variable idle;
  std::set<std::shared_ptr<Channel>> open;
  bool stopping = false;
};

Listener::Listener(std::string serviceName, std::shared_ptr<codesign::PeerVerifier> verifier,
                   std::string runtimeDirectory, std::size_t maxConnections)
    : serviceName_(std::move(serviceName)),
      verifier_(std::move(verifier)),
      runtimeDirectory_(std::move(runtimeDirectory)),
      maxConnections_(maxConnections),
      registry_(std::make_shared<Registry>()) {}

Listener::~Listener() {
  if (acceptThread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
    acceptThread_.join();
  }
  if (listenFd_.valid()) {
    // Remove the socket file only while it is still the one we bound.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDevice_ &&
        st.st_ino == socketInode_) {
      ::unlink(path_.c_str());
    }
    listenFd_.reset();
  }
  wakeFd_.reset();

  std::unique_lock lock(registry_->mutex);
  registry_->stopping = true;
  for (const auto& channel : registry_->open) channel->shutdown();
  registry_->idle.wait(lock, [this] { return registry_->open.empty(); });
}

void Listener::setDelegate(std::shared_ptr<ListenerDelegate> delegate) {
  delegate_ = std::move(delegate);
}

std::optional<ListenerError> Listener::resume() {
  if (listenFd_.valid()) return std::nullopt;
  auto path = endpointPath(runtimeDirectory_, serviceName_);
  if (auto* error = std::get_if<EndpointError>(&path)) return ListenerError{error->description};
  if (auto error = bindEndpoint(std::get<std::string>(path))) return error;

  wakeFd_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!wakeFd_.valid()) {
    int error = errno;
    ::unlink(path_.c_str());
    listenFd_.reset();
    return ListenerError{describe("eventfd", error)};
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return std::nullopt;
}

std::optional<ListenerError> Listener::bindEndpoint(const std::string& path) {
  // Held while probing, replacing and binding, so two listeners starting at
  // once cannot both find the name free.
  UniqueFd directory(::open(runtimeDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return ListenerError{describe(runtimeDirectory_, errno)};
  while (::flock(directory.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ListenerError{describe("lock " + runtimeDirectory_, errno)};
  }

  sockaddr_un address = socketAddress(path);
  {
    // Non-blocking, so a server whose queue is full answers EAGAIN at once
    // rather than holding this start-up.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) return ListenerError{describe("socket", errno)};
    int connected;
    do {
      connected =
          ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    int error = connected == 0 ? 0 : errno;
    if (error == 0 || error == EAGAIN) {
      return ListenerError{"another process already serves " + serviceName_ + " at " + path};
    }
    if (error == ECONNREFUSED) {
      // Nobody listens: a socket file left by an earlier run. Anything that
      // is not a socket is not ours to remove.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return ListenerError{describe(path, errno)};
      if (!S_ISSOCK(st.st_mode)) return ListenerError{path + " exists and is not a socket"};
      if (::unlink(path.c_str()) != 0) return ListenerError{describe("remove " + path, errno)};
    } else if (error != ENOENT) {
      return ListenerError{describe(path, error)};
    }
  }

  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listening.get() < 0) return ListenerError{describe("socket", errno)};
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return ListenerError{describe("bind " + path, errno)};
  }
  // Admission is by the peer's signature, not by file mode; the runtime
  // directory decides who can reach the socket at all.
  struct stat st {};
  if (::chmod(path.c_str(), 0666) != 0 || ::lstat(path.c_str(), &st) != 0 ||
      ::listen(listening.get(), 64) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return ListenerError{describe("listen " + path, error)};
  }
  path_ = path;
  socketDevice_ = st.st_dev;
  socketInode_ = st.st_ino;
  listenFd_ = std::move(listening);
  return std::nullopt;
}

void Listener::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int fd = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A connection that went before we took it, or a transient lack of
      // descriptors: keep serving the others.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::poll(nullptr, 0, 100);
      }
      continue;
    }
    startConnection(fd);
  }
}

void Listener::startConnection(int fd) {
  auto channel = std::make_shared<Channel>(UniqueFd(fd));
  {
    std::lock_guard lock(registry_->mutex);
    if (registry_->stopping || registry_->open.size() >= maxConnections_) return;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);

  std::unique_ptr<Connection> connection(new Connection(channel, verifier_));
  if (!delegate_ || !delegate_->listenerShouldAcceptNewConnection(*this, *connection) ||
      !connection->isResumed()) {
    return;
  }
  {
    std::lock_guard lock(registry_->mutex);
    registry_->open.insert(channel);
  }
  auto finish = [registry = registry_, channel] {
    channel->shutdown();
    std::lock_guard lock(registry->mutex);
    registry->open.erase(channel);
    registry->idle.notify_all();
  };
  try {
    std::thread([finish, connection = std::move(connection)]() mutable {
      try {
        connection->serve();
      } catch (...) {
        // Nothing may escape a connection's thread; the connection just ends.
      }
      connection.reset();
      finish();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to serve it (the system is out of threads): this connection
    // ends unserved, and the listener goes on accepting.
    finish();
  }
}

}  // namespace orvane::ipc
