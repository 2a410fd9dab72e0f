// SPDX-License-Identifier: Apache-2.0
#include "client/command_line.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::client {
namespace {

CommandLine parse(std::vector<std::string_view> arguments) { return parseCommandLine(arguments); }

TEST(CommandLineTest, ReadsWhatToDo) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::function<void(const Invocation&)> check;
  } cases[] = {
      {{"list"},
       [](const Invocation& i) {
         EXPECT_EQ(i.command, Command::list);
         EXPECT_FALSE(i.json);
         EXPECT_EQ(i.timeoutSeconds, 30);
         EXPECT_EQ(i.runtimeDirectory, "");
       }},
      // The program's options may stand before or after the command.
      {{"--json", "list"}, [](const Invocation& i) { EXPECT_TRUE(i.json); }},
      {{"list", "--json"}, [](const Invocation& i) { EXPECT_TRUE(i.json); }},
      {{"--timeout", "2.5", "list"}, [](const Invocation& i) { EXPECT_EQ(i.timeoutSeconds, 2.5); }},
      {{"list", "--timeout=0.001"},
       [](const Invocation& i) { EXPECT_EQ(i.timeoutSeconds, 0.001); }},
      {{"--runtime-dir", "/run/test", "list"},
       [](const Invocation& i) { EXPECT_EQ(i.runtimeDirectory, "/run/test"); }},
      {{"set", "en0", "random", "--keep-vendor"},
       [](const Invocation& i) {
         EXPECT_EQ(i.command, Command::set);
         EXPECT_EQ(i.device, "en0");
         EXPECT_EQ(i.address, "random");
         EXPECT_TRUE(i.keepVendor);
         EXPECT_FALSE(i.label);
       }},
      // Options between the arguments; a label may be empty and still given.
      {{"set", "--label", "Home Wi-Fi", "en1", "--json", "stable"},
       [](const Invocation& i) {
         EXPECT_EQ(i.device, "en1");
         EXPECT_EQ(i.address, "stable");
         EXPECT_EQ(i.label, "Home Wi-Fi");
         EXPECT_TRUE(i.json);
       }},
      {{"set", "en1", "stable", "--label="}, [](const Invocation& i) { EXPECT_EQ(i.label, ""); }},
      // After --, what looks like an option is an argument.
      {{"set", "--", "-en0", "--json"},
       [](const Invocation& i) {
         EXPECT_EQ(i.device, "-en0");
         EXPECT_EQ(i.address, "--json");
         EXPECT_FALSE(i.json);
       }},
      // After startup, --timeout is the start-up run's; before, the helper's.
      {{"--json", "startup", "--all", "--require-ipv4", "en0", "--require-ipv4=en1", "--policy",
        "stable", "--timeout", "0"},
       [](const Invocation& i) {
         EXPECT_EQ(i.command, Command::startup);
         EXPECT_TRUE(i.json);
         EXPECT_TRUE(i.all);
         EXPECT_EQ(i.ipv4Required, (std::vector<std::string>{"en0", "en1"}));
         EXPECT_EQ(i.policy, "stable");
         EXPECT_EQ(i.startupSeconds, 0);
         EXPECT_EQ(i.timeoutSeconds, 30);
       }},
      {{"--timeout", "5", "startup"},
       [](const Invocation& i) {
         EXPECT_EQ(i.timeoutSeconds, 5);
         EXPECT_EQ(i.startupSeconds, 60);
         EXPECT_EQ(i.policy, "random");
         EXPECT_FALSE(i.all);
         EXPECT_FALSE(i.beforeNetwork);
       }},
      {{"startup", "--before-network", "--policy", "stable"},
       [](const Invocation& i) {
         EXPECT_TRUE(i.beforeNetwork);
         EXPECT_EQ(i.policy, "stable");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    CommandLine line = parseCommandLine(c.arguments);
    if (auto* error = std::get_if<UsageError>(&line)) FAIL() << error->message;
    ASSERT_TRUE(std::holds_alternative<Invocation>(line));
    c.check(std::get<Invocation>(line));
  }
}

TEST(CommandLineTest, RefusesWithTheReason) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view reason;
  } cases[] = {
      {{}, "a command is needed"},
      {{"--json"}, "a command is needed"},
      {{"reboot"}, "unknown command \"reboot\""},
      {{"set", "en0"}, "set needs DEVICE and ADDRESS"},
      {{"list", "extra"}, "unexpected argument \"extra\""},
      {{"set", "en0", "random", "again"}, "unexpected argument \"again\""},
      {{"--timeout", "0", "list"}, "--timeout: \"0\" is not a number of seconds from 0.001"},
      {{"--timeout", "86400.5", "list"}, "not a number of seconds"},
      {{"--timeout", "nan", "list"}, "not a number of seconds"},
      {{"--timeout", "inf", "list"}, "not a number of seconds"},
      {{"--timeout", "5s", "list"}, "not a number of seconds"},
      {{"--timeout", "1e3", "list"}, "not a number of seconds"},
      {{"--timeout", "+5", "list"}, "not a number of seconds"},
      {{"--timeout", ".5", "list"}, "not a number of seconds"},
      {{"--timeout", "5.", "list"}, "not a number of seconds"},
      {{"--timeout", "0x10", "list"}, "not a number of seconds"},
      {{"--timeout", " 5", "list"}, "not a number of seconds"},
      {{"--timeout=", "list"}, "not a number of seconds"},
      {{"startup", "--timeout", "-1"}, "--timeout: \"-1\" is not a number of seconds from 0 to"},
      {{"list", "--timeout"}, "--timeout needs a value"},
      {{"--json=yes", "list"}, "--json takes no value"},
      {{"-x", "list"}, "unknown option -x"},
      // A command's options belong after it, and to it alone.
      {{"--keep-vendor", "set", "en0", "random"}, "unknown option --keep-vendor"},
      {{"list", "--all"}, "unknown option --all for list"},
      {{"startup", "--policy", "fixed"}, "--policy: \"fixed\" is not one of random, stable, reset"},
      {{"--timeout", "1", "list", "--timeout", "2"}, "--timeout is given more than once"},
      {{"set", "en0", "stable", "--label", "a", "--label=b"}, "--label is given more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    CommandLine line = parseCommandLine(c.arguments);
    ASSERT_TRUE(std::holds_alternative<UsageError>(line));
    EXPECT_NE(std::get<UsageError>(line).message.find(c.reason), std::string::npos)
        << std::get<UsageError>(line).message;
  }
}

TEST(CommandLineTest, HelpAndVersionWhereverTheyStand) {
  auto topic = [](std::vector<std::string_view> arguments) {
    CommandLine line = parseCommandLine(arguments);
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(line)) << ::testing::PrintToString(arguments);
    return std::holds_alternative<HelpRequest>(line) ? std::get<HelpRequest>(line).topic
                                                     : std::nullopt;
  };
  EXPECT_EQ(topic({"--help"}), std::nullopt);
  EXPECT_EQ(topic({"--json", "-h"}), std::nullopt);
  EXPECT_EQ(topic({"set", "--help"}), Command::set);
  EXPECT_EQ(topic({"set", "en0", "-h"}), Command::set);
  EXPECT_EQ(topic({"startup", "--all", "--help"}), Command::startup);
  EXPECT_TRUE(std::holds_alternative<VersionRequest>(parse({"list", "--version"})));
}

TEST(CommandLineTest, HelpShowsEveryCommandAndTheExitStatusButNotTheTestOption) {
  const std::string program = helpText(std::nullopt, "SECRET NOTE");
  for (std::string_view word : {"  list ", "  set ", "  startup ", "--json", "--timeout SECONDS",
                                "--version", "Exit status: 0 success"}) {
    EXPECT_NE(program.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(program.find("runtime-dir"), std::string::npos);
  EXPECT_EQ(program.find("SECRET NOTE"), std::string::npos);

  const std::string set = helpText(Command::set, "SECRET NOTE");
  for (std::string_view word : {"DEVICE ADDRESS", "--keep-vendor", "--label TEXT", "SECRET NOTE",
                                "Exit status: 0 success"}) {
    EXPECT_NE(set.find(word), std::string::npos) << word;
  }
  const std::string startup = helpText(Command::startup, "SECRET NOTE");
  for (std::string_view word : {"--all", "--require-ipv4 DEVICE", "--policy POLICY", "--timeout"}) {
    EXPECT_NE(startup.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace orvane::client
