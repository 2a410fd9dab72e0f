// SPDX-License-Identifier: Apache-2.0
// Reading the sockets a service manager passed: whose they are, how many,
// and what is left behind for the tools the helper runs.
#include "platform/ipc/activation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace orvane::ipc {
namespace {

struct CountCase {
  const char* name;
  const char* listenPid;  // "self" stands for the reading process's id
  const char* listenFds;
  int count;  // -1: a Failure
};

TEST(ActivatedSocketCount, FollowsTheManagersConvention) {
  const CountCase cases[] = {
      {"started by hand", nullptr, nullptr, 0},
      {"count without a pid", nullptr, "1", 0},
      {"one socket", "self", "1", 1},
      {"three sockets", "self", "3", 3},
      {"meant for another process", "1", "1", 0},
      {"meant for another process, count malformed", "1", "x", 0},
      {"pid without a count", "self", nullptr, 0},
      {"zero sockets", "self", "0", -1},
      {"negative count", "self", "-1", -1},
      {"signed count", "self", "+1", -1},
      {"count with spaces", "self", " 1", -1},
      {"count with a tail", "self", "1x", -1},
      {"count leading zero", "self", "01", -1},
      {"empty count", "self", "", -1},
      {"count beyond int", "self", "4294967297", -1},
      {"count at the descriptor limit", "self", "2147483647", -1},
      {"empty pid", "", "1", -1},
      {"pid zero", "0", "1", -1},
      {"garbage pid", "abc", "1", -1},
      {"pid beyond int", "99999999999", "1", -1},
  };
  constexpr pid_t self = 4242;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* pid = c.listenPid;
    if (pid != nullptr && std::string_view(pid) == "self") pid = "4242";
    auto count = detail::activatedSocketCount(pid, c.listenFds, self);
    if (c.count < 0) {
      EXPECT_FALSE(count.ok());
    } else {
      ASSERT_TRUE(count.ok()) << count.error().reason;
      EXPECT_EQ(count.value(), c.count);
    }
  }
}

// Runs `body` in a child whose descriptor 3 is a fresh socket (descriptor 3
// of the test process itself is left alone) and returns its exit status.
int inChildWithSocketAtThree(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) ::_exit(100);
    if (::dup2(sockets[0], kFirstActivatedSocket) < 0) ::_exit(101);
    ::close(sockets[1]);
    if (sockets[0] != kFirstActivatedSocket) ::close(sockets[0]);
    ::close(kFirstActivatedSocket + 1);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

std::string ownPid() { return std::to_string(::getpid()); }

TEST(TakeActivatedSockets, MarksThemCloseOnExecAndClearsTheVariables) {
  EXPECT_EQ(inChildWithSocketAtThree([] {
              ::fcntl(kFirstActivatedSocket, F_SETFD, 0);
              ::setenv("LISTEN_PID", ownPid().c_str(), 1);
              ::setenv("LISTEN_FDS", "1", 1);
              ::setenv("LISTEN_FDNAMES", "helper", 1);
              auto taken = takeActivatedSockets();
              if (!taken) return 1;
              if (taken.value().size() != 1 || taken.value()[0].get() != kFirstActivatedSocket) {
                return 2;
              }
              if ((::fcntl(kFirstActivatedSocket, F_GETFD) & FD_CLOEXEC) == 0) return 3;
              if (std::getenv("LISTEN_PID") || std::getenv("LISTEN_FDS") ||
                  std::getenv("LISTEN_FDNAMES")) {
                return 4;
              }
              return 0;
            }),
            0);
}

TEST(TakeActivatedSockets, ClearsTheVariablesOfAnotherProcessAndTakesNothing) {
  EXPECT_EQ(inChildWithSocketAtThree([] {
              ::fcntl(kFirstActivatedSocket, F_SETFD, 0);
              ::setenv("LISTEN_PID", std::to_string(::getppid()).c_str(), 1);
              ::setenv("LISTEN_FDS", "1", 1);
              auto taken = takeActivatedSockets();
              if (!taken) return 1;
              if (!taken.value().empty()) return 2;
              // Not ours: left exactly as it was.
              if ((::fcntl(kFirstActivatedSocket, F_GETFD) & FD_CLOEXEC) != 0) return 3;
              if (std::getenv("LISTEN_PID") || std::getenv("LISTEN_FDS")) return 4;
              return 0;
            }),
            0);
}

TEST(TakeActivatedSockets, FailsWhenANamedDescriptorIsNotOpen) {
  EXPECT_EQ(inChildWithSocketAtThree([] {
              ::setenv("LISTEN_PID", ownPid().c_str(), 1);
              ::setenv("LISTEN_FDS", "2", 1);  // descriptor 4 is closed
              auto taken = takeActivatedSockets();
              if (taken) return 1;
              if (taken.error().reason.find("descriptor 4") == std::string::npos) {
                return 2;
              }
              if (std::getenv("LISTEN_PID") || std::getenv("LISTEN_FDS")) return 3;
              return 0;
            }),
            0);
}

TEST(TakeActivatedSockets, FailsOnAMalformedCountAndStillClearsTheVariables) {
  EXPECT_EQ(inChildWithSocketAtThree([] {
              ::setenv("LISTEN_PID", ownPid().c_str(), 1);
              ::setenv("LISTEN_FDS", "one", 1);
              auto taken = takeActivatedSockets();
              if (taken) return 1;
              if (std::getenv("LISTEN_PID") || std::getenv("LISTEN_FDS")) return 2;
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace orvane::ipc
