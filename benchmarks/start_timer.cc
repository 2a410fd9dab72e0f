// SPDX-License-Identifier: Apache-2.0
// Start to accepting, timed without a shell in between, for scripts/bench:
//
//   orvane_start_timer HELPER SOCKET CLIENT STARTS
//
// Starts HELPER STARTS times, each time from spawn until a connection to
// SOCKET succeeds, stopping it between runs, and after each start runs
// `CLIENT --help` once. Prints the two medians in microseconds on one line.
// A shell's background job and its polling loop would add a few
// milliseconds of their own to the first figure and nothing to the second.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool connects(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// With two processors or more, the program timed gets one of its own and the
// timer, which polls without sleeping, keeps to the others: a program that
// shares a processor with the polling is timed slow by however long the
// scheduler lets the polling run, and that varies from run to run.
struct Processors {
  bool split = false;
  cpu_set_t program;
  cpu_set_t timer;
};

Processors splitProcessors() {
  Processors processors;
  cpu_set_t all;
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return processors;
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) last = cpu;
  }
  CPU_ZERO(&processors.program);
  CPU_SET(last, &processors.program);
  processors.timer = all;
  CPU_CLR(last, &processors.timer);
  processors.split = true;
  return processors;
}

pid_t spawn(std::vector<std::string> arguments, const Processors& processors) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The child takes the affinity this process has when it spawns.
  if (processors.split) ::sched_setaffinity(0, sizeof processors.program, &processors.program);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  if (processors.split) ::sched_setaffinity(0, sizeof processors.timer, &processors.timer);
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

long long microsecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

long long median(std::vector<long long> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::atoi(argv[4]) <= 0) {
    std::fprintf(stderr, "usage: orvane_start_timer HELPER SOCKET CLIENT STARTS\n");
    return 2;
  }
  const std::string helper = argv[1];
  const std::string socketPath = argv[2];
  const std::string client = argv[3];
  const int starts = std::atoi(argv[4]);
  const Processors processors = splitProcessors();

  // One helper start, then one client start, and so on: the slow and fast
  // moments of the machine fall on both alike.
  std::vector<long long> helperTimes;
  std::vector<long long> clientTimes;
  for (int i = 0; i < starts; ++i) {
    Clock::time_point start = Clock::now();
    pid_t pid = spawn({helper}, processors);
    if (pid < 0) {
      std::perror("orvane_start_timer: cannot start the helper");
      return 1;
    }
    bool accepting = false;
    while (!(accepting = connects(socketPath)) && microsecondsSince(start) < 10'000'000) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    }
    helperTimes.push_back(microsecondsSince(start));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!accepting) {
      std::fprintf(stderr, "orvane_start_timer: the helper did not accept on %s\n",
                   socketPath.c_str());
      return 1;
    }

    start = Clock::now();
    pid = spawn({client, "--help"}, processors);
    if (pid < 0) {
      std::perror("orvane_start_timer: cannot start the client");
      return 1;
    }
    ::waitpid(pid, nullptr, 0);
    clientTimes.push_back(microsecondsSince(start));
  }
  std::printf("%lld %lld\n", median(helperTimes), median(clientTimes));
  return 0;
}
