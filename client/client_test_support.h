// SPDX-License-Identifier: Apache-2.0
// Test support for the client: an exported object with scripted answers,
// and a helper stand-in that runs scripted exchanges on its connections.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ipc/ipc_test_support.h"
#include "protocol/mac_service_protocol.h"

namespace orvane::client::test {

class ScriptedService final : public MACServiceProtocol {
 public:
  // Answers are set by the test thread and read on connection threads.
  void answerDiscover(ReplyOutcome answer) {
    std::lock_guard lock(mutex_);
    discoverAnswer_ = std::move(answer);
  }
  void answerSet(ReplyOutcome answer) {
    std::lock_guard lock(mutex_);
    setAnswer_ = std::move(answer);
  }
  // "address|device" of every address change received.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  void discoverWithReply(Reply reply) override {
    std::unique_lock lock(mutex_);
    ReplyOutcome answer = discoverAnswer_;
    lock.unlock();
    std::move(reply).send(std::move(answer));
  }
  void setAddressOnDeviceWithReply(std::string address, std::string device, Reply reply) override {
    std::unique_lock lock(mutex_);
    received_.push_back(address + "|" + device);
    ReplyOutcome answer = setAnswer_;
    lock.unlock();
    std::move(reply).send(std::move(answer));
  }

 private:
  std::mutex mutex_;
  ReplyOutcome discoverAnswer_ = ReplyData{"[]"};
  ReplyOutcome setAnswer_ = ReplyError{"Invalid unicast MAC address"};
  std::vector<std::string> received_;
};

// Listens at `path` and runs `exchange` on the first connection; for helper
// behaviour the real endpoint never shows (wrong ids, silence, hanging up).
// With several exchanges, each runs on the next connection in turn.
class ScriptedHelper {
 public:
  ScriptedHelper(const std::string& path, std::function<void(int fd)> exchange)
      : ScriptedHelper(path, std::vector<std::function<void(int fd)>>{std::move(exchange)}) {}
  ScriptedHelper(const std::string& path, std::vector<std::function<void(int fd)>> exchanges) {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 4);
    thread_ = std::thread([this, exchanges = std::move(exchanges)] {
      for (const auto& exchange : exchanges) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        exchange(fd);
        ::close(fd);
      }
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

}  // namespace orvane::client::test
