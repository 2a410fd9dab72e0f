// SPDX-License-Identifier: Apache-2.0
// The client's runs as the window makes them, on a GLib main loop, with
// /bin/sh standing in for the client program.
#include "app/client_process.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace orvane::app {
namespace {

ClientOutcome runToEnd(const std::vector<std::string>& argv) {
  std::optional<ClientOutcome> outcome;
  runClientAsync(argv, [&](ClientOutcome o) { outcome = std::move(o); });
  // Nothing comes back before the loop runs: callers may set up after it.
  EXPECT_FALSE(outcome.has_value());
  while (!outcome) g_main_context_iteration(nullptr, TRUE);
  return *outcome;
}

TEST(ClientProcess, OutputErrorsAndExitStatusComeBack) {
  // More output than a pipe holds, so it is read as it fills.
  const ClientOutcome refused = runToEnd(
      {"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' x; echo 'orvanectl: no' >&2; exit 1"});
  EXPECT_EQ(refused.kind, OutcomeKind::refused);
  EXPECT_EQ(refused.output.size(), 200000u);
  EXPECT_EQ(refused.text, "no");

  const ClientOutcome killed = runToEnd({"/bin/sh", "-c", "kill -9 $$"});
  EXPECT_EQ(killed.kind, OutcomeKind::communication);
  EXPECT_EQ(killed.text, "the client program was ended by a signal");
}

TEST(ClientProcess, ChildGetsOnlyTheStandardDescriptors) {
  // A descriptor of the window's without close-on-exec (as a library may
  // leave one) does not reach the client; its standard input is empty.
  UniqueFd leaky(::open("/dev/null", O_RDONLY));
  ASSERT_GE(leaky.get(), 3);
  const ClientOutcome run =
      runToEnd({"/bin/sh", "-c", "ls /proc/self/fd | sort -n | tr '\\n' ' '; cat"});
  EXPECT_EQ(run.kind, OutcomeKind::data);
  // ls's own descriptor for the directory is the one above 2.
  EXPECT_EQ(run.output, "0 1 2 3 ");
}

TEST(ClientProcess, ChildStartsWithSignalsAtTheirDefaults) {
  // As a library of the window's may leave them: one signal ignored, one
  // blocked.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  sigset_t usr1;
  sigset_t mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &mask), 0);
  const ClientOutcome run = runToEnd({"/bin/grep", "^Sig\\(Blk\\|Ign\\):", "/proc/self/status"});
  sigaction(SIGPIPE, &before, nullptr);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  // Signals 1 to 31; glibc keeps its own two above them as it needs.
  unsigned long long blocked = ~0ULL;
  unsigned long long ignored = ~0ULL;
  ASSERT_EQ(std::sscanf(run.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
      << run.output;
  EXPECT_EQ(blocked & 0x7fffffffULL, 0u) << run.output;
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << run.output;
}

TEST(ClientProcess, MissingProgramIsNotInstalled) {
  const ClientOutcome missing = runToEnd({"/nonexistent/orvanectl", "--json", "list"});
  EXPECT_EQ(missing.kind, OutcomeKind::notInstalled);
  EXPECT_NE(missing.text.find("/nonexistent/orvanectl"), std::string::npos) << missing.text;
}

}  // namespace
}  // namespace orvane::app
