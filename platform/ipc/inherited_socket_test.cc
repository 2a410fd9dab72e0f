// SPDX-License-Identifier: Apache-2.0
// The listener started on a socket that a service manager created and passed
// on (socket activation), instead of one it binds itself.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ipc/ipc_test_support.h"
#include "platform/ipc/listener.h"

namespace orvane::ipc {
namespace {

using ::testing::HasSubstr;
using namespace orvane::ipc::test;

constexpr std::string_view kServiceName = "com.orvane.Test.helper";

// A socket of `type` bound to `path`, listening when asked: what the
// manager would pass.
int boundSocket(int type, const std::string& path, bool listening) {
  int fd = ::socket(AF_UNIX, type, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 8), 0);
  }
  return fd;
}

class InheritedSocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<Listener> listener() {
    auto made = std::make_unique<Listener>(std::string(kServiceName), verifier, directory.path());
    made->setDelegate(std::make_shared<ExportingDelegate>(service));
    return made;
  }

  TemporaryDirectory directory;
  const std::string path = directory.path() + "/" + std::string(kServiceName);
  std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
};

TEST_F(InheritedSocketTest, ServesOnItAndLeavesItsFileToTheManager) {
  auto served = listener();
  auto resumed = served->resumeOnInheritedSocket(boundSocket(SOCK_STREAM, path, true));
  ASSERT_TRUE(resumed) << resumed.error().reason;

  RawClient client(path);
  ASSERT_TRUE(client.handshake());
  client.send(1, kDiscoverSelector, {});
  EXPECT_TRUE(client.reply());

  served.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(InheritedSocketTest, RefusesAnyOtherSocketAndClosesIt) {
  struct Case {
    std::string what;
    int type;
    std::string boundTo;
    bool listening;
    std::string message;
  } cases[] = {
      {"datagram", SOCK_DGRAM, path, false, "not a Unix stream socket"},
      {"not listening", SOCK_STREAM, path, false, "not listening"},
      {"bound elsewhere", SOCK_STREAM, directory.path() + "/other", true,
       "bound to \"" + directory.path() + "/other\", not " + path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(c.boundTo);
    const int fd = boundSocket(c.type, c.boundTo, c.listening);
    auto refused = listener();
    auto resumed = refused->resumeOnInheritedSocket(fd);
    ASSERT_FALSE(resumed);
    EXPECT_THAT(resumed.error().reason, HasSubstr(c.message));
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the passed socket is closed";
  }
}

}  // namespace
}  // namespace orvane::ipc
