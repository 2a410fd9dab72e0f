// SPDX-License-Identifier: Apache-2.0
// orvanectl as people meet it, through the real helper in the sandbox
// (tests/e2e_test_support.h), as root and as an ordinary user: what the
// table and the sentences say, errors that name what was typed, output
// that ends well or fails loudly, and the start-up run's progress.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e_test_support.h"

namespace orvane {
namespace {

using namespace orvane::test;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ClientEndToEnd = SandboxEndToEnd;

// Runs a command as the ordinary user nobody, with the installed client's
// set-group-ID bit at work.
const std::string kAsUser = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

TEST_F(ClientEndToEnd, JsonOutputIsTheHelpersBytesAndOneNewline) {
  sandbox(
      "capture root orvanectl --json list\n"
      "capture user " +
      kAsUser + "\"$ORVANE_BUILD_DIR/client/orvanectl\" --json list\n");
  for (const char* who : {"root", "user"}) {
    SCOPED_TRACE(who);
    const Captured list = captured(who);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
    EXPECT_THAT(list.err, IsEmpty());
  }
}

// The refusals in words name what was typed, before the helper's own text;
// an address that cannot be one is refused before the helper is asked.
TEST_F(ClientEndToEnd, ErrorsNameWhatWasTypedAndThePortsThereAre) {
  struct Case {
    std::string arguments;
    std::string err;
  } cases[] = {
      {"set en9 02:aa:bb:cc:dd:01",
       "orvanectl: en9: Not a recognized Ethernet or Wi-Fi device (ports: en0, en1, en2)\n"},
      {"set EN1 02:aa:bb:cc:dd:01",
       "orvanectl: EN1: Not a recognized Ethernet or Wi-Fi device (ports: en0, en1, en2)\n"},
      {"set bridge0 random",
       "orvanectl: bridge0: Not a recognized Ethernet or Wi-Fi device (ports: en0, en1, en2)\n"},
      {"set en1 zz",
       "orvanectl: zz: Invalid unicast MAC address (six pairs of hexadecimal digits joined by "
       "\":\", for example 02:11:22:33:44:55)\n"},
      {"set en1 01:00:5e:00:00:01",
       "orvanectl: 01:00:5e:00:00:01: Invalid unicast MAC address (a group address: the first "
       "byte is odd)\n"},
      {"show en9",
       "orvanectl: en9: Not a recognized Ethernet or Wi-Fi device (ports: en0, en1, en2)\n"},
      {"set en1 02:aa:bb:cc:dd:01 --dry-run --keep-vendor", ""},
  };
  cases[std::size(cases) - 1].err = "orvanectl: --keep-vendor goes with random\n";
  std::string script;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    script += "capture root" + std::to_string(i) + " orvanectl " + cases[i].arguments + "\n";
    script += "capture user" + std::to_string(i) + " " + kAsUser +
              "\"$ORVANE_BUILD_DIR/client/orvanectl\" " + cases[i].arguments + "\n";
  }
  // An unknown command of any length is echoed cut.
  script += "capture long orvanectl \"$(head -c 100000 /dev/zero | tr '\\0' x)\"\n";
  script += "capture kernel ip -br link\n";
  sandbox(script);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (const std::string who : {"root", "user"}) {
      SCOPED_TRACE(who + " " + cases[i].arguments);
      const Captured refused = captured(who + std::to_string(i));
      EXPECT_EQ(refused.status, i + 1 == std::size(cases) ? 2 : 1);
      EXPECT_THAT(refused.out, IsEmpty());
      EXPECT_EQ(refused.err, cases[i].err);
    }
  }
  const Captured tooLong = captured("long");
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.err, "orvanectl: unknown command \"" + std::string(39, 'x') +
                             "\u2026\"; the commands are list, show, set and startup\n"
                             "(orvanectl --help tells the commands and options)\n");
  EXPECT_THAT(captured("kernel").out, HasSubstr(" 02:4f:52:56:01:01 "));
}

// Output that cannot be written fails the run, as GNU tools do: a full
// device, a closed standard output.
TEST_F(ClientEndToEnd, AWriteErrorFailsTheRun) {
  const std::string user = kAsUser + "\"$ORVANE_BUILD_DIR/client/orvanectl\"";
  sandbox(
      "capture full sh -c 'orvanectl list >/dev/full'\n"
      "capture closed sh -c 'orvanectl --json list >&-'\n"
      "capture user-full sh -c '" +
      user +
      " list >/dev/full'\n"
      "capture user-closed sh -c '" +
      user + " -V >&-'\n");
  struct Case {
    std::string name;
    std::string err;
  } cases[] = {
      {"full", "orvanectl: write error: No space left on device\n"},
      {"closed", "orvanectl: write error: Bad file descriptor\n"},
      {"user-full", "orvanectl: write error: No space left on device\n"},
      {"user-closed", "orvanectl: write error: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Captured run = captured(c.name);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

// A copy the helper refuses says why it may have been: not set-group-ID to
// the client group, not root's, or not signed.
TEST_F(ClientEndToEnd, ACopyThatIsNotAdmittedSaysWhy) {
  const std::string client = (kBuildDir / "client/orvanectl").string();
  sandbox("install -m 0755 '" + client +
          "' /tmp/plain\n"
          "install -m 0755 -o nobody '" +
          client +
          "' /tmp/users\n"
          "install -m 0755 '" +
          client +
          "' /tmp/unsigned && echo 'not a signature' >>/tmp/unsigned\n"
          "capture plain " +
          kAsUser +
          "/tmp/plain list\n"
          "capture users " +
          kAsUser +
          "/tmp/users list\n"
          "capture unsigned /tmp/unsigned list\n");
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"plain", "this copy of orvanectl is not set-group-ID " ORVANE_CLIENT_GROUP},
      {"users", "this copy of orvanectl is not owned by root"},
      {"unsigned", "its signature does not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Captured refused = captured(c.name);
    EXPECT_EQ(refused.status, 3);
    EXPECT_THAT(refused.err, HasSubstr("this client was not admitted by the helper"));
    EXPECT_THAT(refused.err, HasSubstr("\n  " + c.reason));
    EXPECT_THAT(refused.err, HasSubstr("run the installed orvanectl"));
  }
}

// show, set --dry-run and -V, as root and as a user; a dry run changes
// nothing.
TEST_F(ClientEndToEnd, ShowDryRunAndVersion) {
  const std::string user = kAsUser + "\"$ORVANE_BUILD_DIR/client/orvanectl\" ";
  sandbox(
      "capture show orvanectl show en1\n"
      "capture show-json " +
      user +
      "--json show en0\n"
      "capture dry " +
      user +
      "set en1 02:AA:BB:CC:DD:01 --dry-run\n"
      "capture dry-reset orvanectl --json set en1 reset --dry-run\n"
      "capture dry-unlisted orvanectl set en3 random --dry-run\n"
      "capture version " +
      user +
      "-V\n"
      "capture kernel ip -br link show en1\n");

  const Captured show = captured("show");
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "Device:           en1\n"
            "Port:             Ethernet\n"
            "Type:             Ethernet\n"
            "Current address:  02:4f:52:56:01:01\n"
            "Hardware address: 02:4f:52:56:01:01\n"
            "Vendor:           -\n"
            "Link:             up\n"
            "IPv4:             10.0.1.2\n"
            "Default route:    no\n");
  EXPECT_EQ(captured("show-json").out, kEn0 + "\n");
  const Captured dry = captured("dry");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "en1: would ask for 02:aa:bb:cc:dd:01 (dry run: nothing was changed).\n");
  EXPECT_EQ(captured("dry-reset").out,
            "{\"interface\":\"en1\",\"expected\":\"02:4f:52:56:01:01\"}\n");
  const Captured unlisted = captured("dry-unlisted");
  EXPECT_EQ(unlisted.status, 1);
  EXPECT_EQ(unlisted.err,
            "orvanectl: en3: Not a recognized Ethernet or Wi-Fi device (ports: en0, en1, en2)\n");
  EXPECT_THAT(captured("version").out, HasSubstr("orvanectl "));
  EXPECT_THAT(captured("kernel").out, HasSubstr(" 02:4f:52:56:01:01 "));
}

// On a terminal the start-up run says on standard error what it waits for,
// at most once a second; when the deadline passes it names the condition
// that failed. Without a terminal it stays quiet.
TEST_F(ClientEndToEnd, TheStartupRunSaysWhatItWaitsFor) {
  // en1 keeps its link but never gets an IPv4 address back. script(1) gives
  // the run a terminal for both its outputs and copies what it shows.
  sandbox(
      "ip addr flush dev en1\n"
      "capture tty script -qec 'orvanectl startup --all --require-ipv4 en1 --timeout 2.5' "
      "/dev/null\n"
      "capture quiet orvanectl startup --all --require-ipv4 en1 --timeout 0.5\n");
  const Captured tty = captured("tty");
  EXPECT_EQ(tty.status, 6) << tty.out;
  EXPECT_THAT(tty.out, HasSubstr("orvanectl: startup: waiting: IPv4 missing on en1 (0 s of 3)"));
  EXPECT_THAT(tty.out, HasSubstr("Not ready by the deadline: IPv4 missing on en1."));
  std::size_t told = 0;
  for (std::size_t at = 0; (at = tty.out.find("startup: waiting:", at)) != std::string::npos;
       ++at) {
    ++told;
  }
  EXPECT_GE(told, 2u) << tty.out;
  EXPECT_LE(told, 3u) << "at most once a second in 2.5 s:\n" << tty.out;

  const Captured quiet = captured("quiet");
  EXPECT_EQ(quiet.status, 6);
  EXPECT_THAT(quiet.out, EndsWith("Not ready by the deadline: IPv4 missing on en1.\n"));
  EXPECT_THAT(quiet.err, IsEmpty());
}

}  // namespace
}  // namespace orvane
