// SPDX-License-Identifier: Apache-2.0
#include "command/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "command/tool_commands.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A temporary directory of small shell tools, removed afterwards.
// The process whose pid a tool wrote to `pidFile` (a child it started)
// ends soon: a kill is delivered as the process next runs.
void expectRecordedChildEnds(const std::filesystem::path& pidFile) {
  std::ifstream pidIn(pidFile);
  pid_t child = 0;
  pidIn >> child;
  ASSERT_GT(child, 0);
  const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  if (exited.get() >= 0) {  // else already gone and reaped
    pollfd ended{exited.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 30'000), 1) << "the tool's child still runs";
  }
}

class RunCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-run-command-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string writeTool(const std::string& name, const std::string& body,
                        fs::perms mode = fs::perms::owner_all) {
    const fs::path path = dir_ / name;
    {
      std::ofstream out(path);
      out << "#!/bin/sh\n" << body << "\n";
    }
    fs::permissions(path, mode);
    return path.string();
  }

  fs::path dir_;
};

TEST_F(RunCommandTest, CollectsBothStreamsInOrderWithStatusAndTrailingBreak) {
  const auto tool = writeTool("both", "echo out\necho err >&2\necho more\nexit 1");
  const CommandResult result = runCommand(tool, {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "out\nerr\nmore\n");
}

TEST_F(RunCommandTest, NoOutputIsTheEmptyText) {
  const CommandResult result = runCommand(writeTool("silent", "exit 0"), {});
  EXPECT_EQ(result, (CommandResult{0, ""}));
}

TEST_F(RunCommandTest, RepairsIllFormedBytesAndKeepsTheRest) {
  const CommandResult result = runCommand(writeTool("ff", "printf 'ab\\377cd\\n'"), {});
  EXPECT_EQ(result, (CommandResult{0,
                                   "ab\xEF\xBF\xBD"
                                   "cd\n"}));
}

TEST_F(RunCommandTest, OutputLargerThanAPipeBufferArrivesWhole) {
  const auto tool = writeTool("large", "head -c 1048576 /dev/zero | tr '\\000' x\nexit 3");
  const CommandResult result = runCommand(tool, {});
  EXPECT_EQ(result.status, 3);
  ASSERT_EQ(result.output.size(), 1048576u);
  EXPECT_EQ(result.output.find_first_not_of('x'), std::string::npos);
}

TEST_F(RunCommandTest, ArgumentsReachTheToolUnexpanded) {
  const auto tool = writeTool("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  const CommandResult result =
      runCommand(tool, {"en0", "two words", "$HOME", "*", "", "a;b|c", "'q'"});
  EXPECT_EQ(result.output, "[en0]\n[two words]\n[$HOME]\n[*]\n[]\n[a;b|c]\n['q']\n");
}

TEST_F(RunCommandTest, EnvironmentIsInherited) {
  ASSERT_EQ(::setenv("ORVANE_RUN_COMMAND_PROBE", "inherited", 1), 0);
  const CommandResult result =
      runCommand(writeTool("env", "printf %s \"$ORVANE_RUN_COMMAND_PROBE\""), {});
  ::unsetenv("ORVANE_RUN_COMMAND_PROBE");
  EXPECT_EQ(result.output, "inherited");
}

// A signal is the tool's failure, named as a signal: its number as the
// status would read as an exit status, and what it wrote before is not a
// finished answer.
TEST_F(RunCommandTest, ToolEndedBySignalFailsNamingTheSignal) {
  const std::string tool = writeTool("killed", "echo going\nkill -SEGV $$");
  EXPECT_EQ(runCommand(tool, {}), (CommandResult{-1, tool + ": killed by signal SIGSEGV"}));
}

// A tool that does not finish within the limits is killed with its whole
// process group and reaped; the run fails naming the cause, whatever the
// tool wrote meanwhile.
TEST_F(RunCommandTest, ToolPastItsLimitsIsKilledAndFailsNamingTheCause) {
  const ToolLimits limits{std::chrono::milliseconds(300), 64 * 1024};
  const std::string pidFile = (dir_ / "child.pid").string();
  struct Case {
    const char* label;
    std::string body;
    std::string cause;
  };
  for (const Case& c : {
           Case{"never exits", "echo started\nwhile :; do :; done", "timed out after 300 ms"},
           Case{"closes its output and stays", "exec >&- 2>&-\nwhile :; do :; done",
                "timed out after 300 ms"},
           Case{"exits, leaving a child holding the output",
                "sleep 1000 &\necho $! >" + pidFile + "\nexit 0", "timed out after 300 ms"},
           Case{"waits on a child of its own", "sleep 1000 &\necho $! >" + pidFile + "\nwait",
                "timed out after 300 ms"},
           Case{"writes without end", "exec yes", "wrote more than 65536 bytes"},
       }) {
    SCOPED_TRACE(c.label);
    fs::remove(pidFile);
    const std::string tool = writeTool("limited", c.body);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runCommandWithin(tool, {}, limits), (CommandResult{-1, tool + ": " + c.cause}));
    // Nothing is left running: not the tool (reaped before the return), nor
    // what it started, which ends soon after (a kill is delivered as the
    // process next runs).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    if (std::ifstream(pidFile)) expectRecordedChildEnds(pidFile);
  }
}

// Exactly at the cap is still a whole answer.
TEST_F(RunCommandTest, OutputUpToTheCapArrivesWhole) {
  const std::string tool = writeTool("exact", "head -c 4096 /dev/zero | tr '\\0' x");
  const CommandResult result =
      runCommandWithin(tool, {}, ToolLimits{std::chrono::seconds(30), 4096});
  EXPECT_EQ(result, (CommandResult{0, std::string(4096, 'x')}));
}

TEST(ToolLimitsTest, BuildLimitsAreTheBuildSettings) {
  EXPECT_EQ(buildToolLimits().deadline, std::chrono::seconds(ORVANE_TOOL_DEADLINE_SECONDS));
  EXPECT_EQ(buildToolLimits().outputLimit, std::size_t{ORVANE_TOOL_OUTPUT_LIMIT});
}

TEST_F(RunCommandTest, ToolThatCannotStartGivesMinusOneAndTheReason) {
  const std::string missing = (dir_ / "missing").string();
  const std::string notExecutable = writeTool("plain", "exit 0", fs::perms::owner_read);
  struct Case {
    std::string path;
    std::string output;
  };
  for (const Case& c : {Case{missing, missing + ": No such file or directory"},
                        Case{notExecutable, notExecutable + ": Permission denied"},
                        Case{dir_.string(), dir_.string() + ": Permission denied"},
                        Case{"sh", "sh: The executable path is not absolute"},
                        Case{"", ": The executable path is not absolute"}}) {
    EXPECT_EQ(runCommand(c.path, {"-c", "echo ran"}), (CommandResult{-1, c.output})) << c.path;
  }
}

// Lines run together each keep every guarantee of a run alone: their own
// deadline and output cap, their process group killed and reaped, the
// signal named, only the standard descriptors (not a sibling's pipe); and
// one's failure leaves the others' results whole, in the order asked.
TEST_F(RunCommandTest, LinesRunTogetherEachKeepTheirOwnLimitsAndResult) {
  const ToolLimits limits{std::chrono::milliseconds(1500), 64 * 1024};
  const CommandRunner within = [&](const std::string& path,
                                   const std::vector<std::string>& arguments) {
    return runCommandWithin(path, arguments, limits);
  };
  const std::string pidFile = (dir_ / "child.pid").string();
  const std::string slow =
      writeTool("slow", "echo started\nsleep 1000 &\necho $! >" + pidFile + "\nwait");
  const std::string endless = writeTool("endless", "exec yes");
  const std::string killed = writeTool("killed", "echo going\nkill -SEGV $$");
  const std::string fine = writeTool("fine", "echo out\necho err >&2\nexit 3");
  const std::string missing = (dir_ / "missing").string();
  const std::vector<CommandLine> lines = {
      {slow, {}},    {"/bin/ls", {"/proc/self/fd"}}, {endless, {}}, {killed, {}}, {fine, {}},
      {missing, {}}, {"/bin/ls", {"/proc/self/fd"}},
  };
  const std::vector<CommandResult> results = runTogether(within, lines);
  // Run through `run`: a tool's failure names where the package keeps them.
  const auto failed = [](const std::string& text) {
    if (kToolDirectory.empty()) return CommandResult{-1, text};
    return CommandResult{-1, text + " (the orvane package installs its network tools in " +
                                 std::string(kToolDirectory) + "; reinstall it)"};
  };
  ASSERT_EQ(results.size(), lines.size());
  EXPECT_EQ(results[0], failed(slow + ": timed out after 1500 ms"));
  EXPECT_EQ(results[2], failed(endless + ": wrote more than 65536 bytes"));
  EXPECT_EQ(results[3], failed(killed + ": killed by signal SIGSEGV"));
  EXPECT_EQ(results[4], (CommandResult{3, "out\nerr\n"}));
  EXPECT_EQ(results[5], failed(missing + ": No such file or directory"));
  for (const std::size_t ls : {std::size_t{1}, std::size_t{6}}) {
    ASSERT_EQ(results[ls].status, 0) << results[ls].output;
    std::set<std::string> descriptors;
    std::istringstream names(results[ls].output);
    for (std::string name; std::getline(names, name);) descriptors.insert(name);
    // ls itself holds one more while it reads the directory.
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"})) << ls;
  }
  // The slow tool's own child went with its group.
  expectRecordedChildEnds(pidFile);
}

// Together means at once: each of two tools waits (up to its limit) for the
// other to have started, which one after the other could never see.
TEST_F(RunCommandTest, LinesRunTogetherRunAtOnce) {
  const auto waitsFor = [&](const std::string& own, const std::string& other) {
    return writeTool(own, "touch '" + (dir_ / own).string() +
                              ".on'\nfor i in $(seq 600); do [ -e '" + (dir_ / other).string() +
                              ".on' ] && exit 0; sleep 0.05; done\nexit 1");
  };
  const std::vector<CommandLine> lines = {{waitsFor("a", "b"), {}}, {waitsFor("b", "a"), {}}};
  EXPECT_EQ(runTogether(runCommand, lines),
            (std::vector<CommandResult>{CommandResult{0, ""}, CommandResult{0, ""}}));
  EXPECT_EQ(runTogether(runCommand, {}), std::vector<CommandResult>{});
}

// A descriptor the helper holds without close-on-exec (as one opened by
// another thread would be) must not reach the tool, nor must the pipe.
TEST_F(RunCommandTest, ToolInheritsOnlyTheStandardDescriptors) {
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // ls itself holds one more descriptor while it reads the directory.
  const CommandResult result = runCommand("/bin/ls", {"/proc/self/fd"});
  ::close(leaked);
  ASSERT_EQ(result.status, 0) << result.output;
  std::set<std::string> descriptors;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) descriptors.insert(line);
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"}));
}

// The helper ignores SIGPIPE, and a thread of it may block signals or a
// library install a handler: the tool must start with none of that, and the
// handler must never run in the child while it shares the helper's memory.
// Whether the caller named the signals it changed (then only those are
// reset) or not (then every one is looked at).
TEST_F(RunCommandTest, ToolStartsWithNoBlockedIgnoredOrCaughtSignals) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "not named");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction catchIt {};
    catchIt.sa_handler = [](int) {};
    struct sigaction savedPipe {};
    struct sigaction savedUser {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &savedPipe), 0);
    ASSERT_EQ(::sigaction(SIGUSR1, &catchIt, &savedUser), 0);
    if (named) resetSignalsInTools(std::vector<int>{SIGPIPE, SIGUSR1});
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGRTMIN + 3);
    sigset_t savedMask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask), 0);

    const CommandResult result = runCommand("/bin/cat", {"/proc/self/status"});

    sigset_t afterwards;
    ::pthread_sigmask(SIG_SETMASK, &savedMask, &afterwards);
    resetSignalsInTools(std::nullopt);
    ::sigaction(SIGUSR1, &savedUser, nullptr);
    ::sigaction(SIGPIPE, &savedPipe, nullptr);
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* field : {"SigBlk:\t0000000000000000\n", "SigIgn:\t0000000000000000\n",
                              "SigCgt:\t0000000000000000\n"}) {
      EXPECT_NE(result.output.find(field), std::string::npos) << field << result.output;
    }
    // The caller's own mask is its own again.
    EXPECT_EQ(sigismember(&afterwards, SIGTERM), 1);
    EXPECT_EQ(sigismember(&afterwards, SIGUSR1), 0);
  }
}

// Root's helper starts its tools as the tool user: that user's ids alone,
// no supplementary group, only the tools' capabilities (ambient, so that
// they survive the exec of a plain file) and no new privileges. The caller
// itself keeps its own user and groups.
TEST_F(RunCommandTest, ToolRunsAsTheToolUserWithOnlyItsCapabilities) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the tool's user";
  runToolsAs(ToolIdentity{65534, 65533, std::uint64_t{1} << CAP_NET_ADMIN});
  const CommandResult result =
      runCommand("/bin/grep",
                 {"-E", "^(Uid|Gid|Groups|Cap(Inh|Prm|Eff|Amb)|NoNewPrivs):", "/proc/self/status"});
  runToolsAs(std::nullopt);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string("Uid:\t65534\t65534\t65534\t65534\n"
                                       "Gid:\t65533\t65533\t65533\t65533\n"
                                       "Groups:\t \n"
                                       "CapInh:\t0000000000001000\n"
                                       "CapPrm:\t0000000000001000\n"
                                       "CapEff:\t0000000000001000\n"
                                       "CapAmb:\t0000000000001000\n"
                                       "NoNewPrivs:\t1\n"));
  EXPECT_EQ(::getuid(), 0u);
  const CommandResult mine = runCommand("/bin/grep", {"^Uid:", "/proc/self/status"});
  EXPECT_EQ(mine, (CommandResult{0, "Uid:\t0\t0\t0\t0\n"}));
}

}  // namespace
}  // namespace orvane
