// Test support for the client: an exported object with scripted answers,
// and a helper stand-in that runs one scripted exchange on one connection.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include "helper/mac_service_protocol.h"
#include "platform/ipc/ipc_test_support.h"

namespace orvane::client::testing {

class ScriptedService final : public MACServiceProtocol {
 public:
  ReplyOutcome discoverAnswer = ReplyData{"[]"};
  ReplyOutcome setAnswer = ReplyError{"Invalid unicast MAC address"};

  void discoverWithReply(Reply reply) override { std::move(reply).send(discoverAnswer); }
  void setAddressOnDeviceWithReply(std::string address, std::string device, Reply reply) override {
    {
      std::lock_guard lock(mutex);
      received.push_back(address + "|" + device);
    }
    std::move(reply).send(setAnswer);
  }

  std::mutex mutex;
  std::vector<std::string> received;
};

// Listens at `path` and runs `exchange` on the first connection; for helper
// behaviour the real endpoint never shows (wrong ids, silence, hanging up).
class ScriptedHelper {
 public:
  ScriptedHelper(const std::string& path, std::function<void(int fd)> exchange) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 4);
    thread_ = std::thread([this, exchange = std::move(exchange)] {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      exchange(fd);
      ::close(fd);
    });
  }
  ~ScriptedHelper() {
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
  }

 private:
  int listenFd_;
  std::thread thread_;
};

}  // namespace orvane::client::testing
