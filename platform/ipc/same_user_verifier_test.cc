#include "platform/ipc/same_user_verifier.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/ipc_test_support.h"

namespace orvane::ipc {
namespace {

using namespace orvane::ipc::testing;

TEST(SameUserVerifier, AdmitsAPeerOfTheSameUser) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SameUserVerifier verifier;
  auto admitted = verifier.admit(fds[0], "identifier \"x\"");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<codesign::AdmittedPeer>>(admitted));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      std::get<std::unique_ptr<codesign::AdmittedPeer>>(admitted)->recheck()));
  // Without a requirement nobody is admitted.
  EXPECT_TRUE(std::holds_alternative<codesign::Refusal>(verifier.admit(fds[0], "")));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SameUserVerifier, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  TemporaryDirectory directory;
  ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
  auto service = std::make_shared<FakeService>();
  Listener listener("svc", std::make_shared<SameUserVerifier>(), directory.path());
  listener.setDelegate(std::make_shared<ExportingDelegate>(service));
  ASSERT_FALSE(listener.resume());

  // The child reports what the helper answered: 0 refused, 1 hello, 2 other.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(3);
    RawClient client(directory.path() + "/svc");
    auto message = client.next();
    if (message && std::holds_alternative<wire::Refused>(*message)) _exit(0);
    if (message && std::holds_alternative<wire::Hello>(*message)) _exit(1);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  RawClient sameUser(directory.path() + "/svc");
  EXPECT_TRUE(sameUser.handshake());
}

}  // namespace
}  // namespace orvane::ipc
