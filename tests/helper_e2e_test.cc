// SPDX-License-Identifier: Apache-2.0
// The helper end to end (tests/e2e_test_support.h): admission, the two
// requests, the refusals and the service's restrictions.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e_test_support.h"

namespace orvane {
namespace {

using namespace orvane::test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using HelperEndToEnd = SandboxEndToEnd;

std::string setResult(const std::string& device, const std::string& expected,
                      const std::string& actual, bool verified, bool connected,
                      const std::string& ipv4, const std::string& commandMessage) {
  std::string json = R"({"interface":")" + device + R"(","expected":")" + expected +
                     R"(","actual":")" + actual + R"(","verified":)" +
                     (verified ? "true" : "false") + R"(,"connected":)" +
                     (connected ? "true" : "false");
  if (!ipv4.empty()) json += R"(,"ipv4":")" + ipv4 + "\"";
  // orvanectl --json ends the helper's bytes with a newline.
  return json + R"(,"commandMessage":")" + commandMessage + "\"}\n";
}

TEST_F(HelperEndToEnd, DiscoveryListsTheEthernetAndWiFiPortsInOrder) {
  sandbox(
      "capture list orvanectl --json list\n"
      "ip route replace default via 10.0.1.1 dev en1\n"
      "capture en1-default orvanectl --json list\n"
      "ip route del default\n"
      "capture no-default orvanectl --json list\n");

  const Captured list = captured("list");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
  EXPECT_THAT(list.err, IsEmpty());

  // The default route moves to the front; the rest is Ethernet before Wi-Fi.
  auto withRoute = [](std::string record, bool on) {
    const std::string from = on ? R"("defaultRoute":false)" : R"("defaultRoute":true)";
    const std::string to = on ? R"("defaultRoute":true)" : R"("defaultRoute":false)";
    record.replace(record.find(from), from.size(), to);
    return record;
  };
  EXPECT_EQ(captured("en1-default").out,
            "[" + withRoute(kEn1, true) + "," + kEn2 + "," + withRoute(kEn0, false) + "]\n");
  EXPECT_EQ(captured("no-default").out,
            "[" + kEn1 + "," + kEn2 + "," + withRoute(kEn0, false) + "]\n");
}

TEST_F(HelperEndToEnd, AVerifiedChangeIsWhatTheKernelShows) {
  sandbox(
      "capture set orvanectl --json set en1 02:AA:BB:CC:DD:01\n"
      "capture kernel ip -br link show en1\n"
      "capture set-down orvanectl --json set en2 02:aa:bb:cc:dd:02\n"
      "capture list orvanectl --json list\n");

  const Captured set = captured("set");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, setResult("en1", "02:aa:bb:cc:dd:01", "02:aa:bb:cc:dd:01", true, true,
                               "10.0.1.2", "ifconfig status 0: "));
  EXPECT_THAT(captured("kernel").out, HasSubstr(" 02:aa:bb:cc:dd:01 "));

  // A link that is down has an address to change, but no IPv4 and no link.
  EXPECT_EQ(captured("set-down").out, setResult("en2", "02:aa:bb:cc:dd:02", "02:aa:bb:cc:dd:02",
                                                true, false, "", "ifconfig status 0: "));

  // The listing keeps the permanent address; the current one moved.
  const Captured list = captured("list");
  EXPECT_THAT(list.out, HasSubstr(R"({"id":"en1","name":"Ethernet","wifi":false,)"
                                  R"("hardwareMAC":"02:4f:52:56:01:01",)"
                                  R"("currentMAC":"02:aa:bb:cc:dd:01",)"));
  EXPECT_THAT(list.out, HasSubstr(R"("hardwareMAC":"02:4f:52:56:01:02",)"
                                  R"("currentMAC":"02:aa:bb:cc:dd:02",)"));
}

TEST_F(HelperEndToEnd, RefusalsAreTheirTextsAndChangeNothing) {
  struct Case {
    std::string address;
    std::string device;
    std::string text;
  } cases[] = {
      {"01:00:5e:00:00:01", "en1", "Invalid unicast MAC address"},
      {"02:00:00:00:00:00", "en1", "Invalid unicast MAC address"},
      {"ff:ff:ff:ff:ff:ff", "en1", "Invalid unicast MAC address"},
      {"02-aa-bb-cc-dd-01", "en1", "Invalid unicast MAC address"},
      {"02:aa:bb:cc:dd:01 ", "en1", "Invalid unicast MAC address"},
      {"02:aa:bb:cc:dd:01", "bridge0", "Not a recognized Ethernet or Wi-Fi device"},
      {"02:aa:bb:cc:dd:01", "en3", "Not a recognized Ethernet or Wi-Fi device"},
      {"02:aa:bb:cc:dd:01", "EN1", "Not a recognized Ethernet or Wi-Fi device"},
      {"02:aa:bb:cc:dd:01", "p-en1", "Not a recognized Ethernet or Wi-Fi device"},
      {"02:aa:bb:cc:dd:01", "en9", "Not a recognized Ethernet or Wi-Fi device"},
  };
  std::string script;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    script += "capture case" + std::to_string(i) + " orvanectl --json set '" + cases[i].device +
              "' '" + cases[i].address + "'\n";
  }
  script += "capture kernel ip -br link\n";
  sandbox(script);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].device + " " + cases[i].address);
    const Captured refused = captured("case" + std::to_string(i));
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.out, IsEmpty());
    EXPECT_EQ(refused.err, cases[i].text);
  }
  const std::string kernel = captured("kernel").out;
  for (const char* unchanged :
       {"02:4f:52:56:01:01", "02:4f:52:56:01:03", "02:4f:52:56:03:00", "02:4f:52:56:02:01"}) {
    EXPECT_THAT(kernel, HasSubstr(unchanged));
  }
}

TEST_F(HelperEndToEnd, AListedPortWhoseInterfaceIsGoneDoesNotExist) {
  // A port the listing still shows (an unplugged adapter) whose device the
  // kernel does not have: the interface read finds no address and no link.
  const fs::path tools =
      scriptedTools({{"networksetup",
                      "#!/bin/sh\n"
                      "/run/orvane-sandbox/tools/networksetup \"$@\" || exit\n"
                      "printf 'Hardware Port: USB 10/100/1000 LAN Ethernet\\nDevice: en7\\n"
                      "Ethernet Address: 02:4f:52:56:01:07\\n\\n'\n"}});
  sandbox(
      "capture set orvanectl --json set en7 02:aa:bb:cc:dd:07\n"
      "capture list orvanectl --json list\n",
      tools);

  const Captured set = captured("set");
  EXPECT_EQ(set.status, 1);
  EXPECT_THAT(set.out, IsEmpty());
  EXPECT_EQ(set.err, "Interface does not exist");
  // Discovery leaves the port out.
  EXPECT_EQ(captured("list").out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
}

TEST_F(HelperEndToEnd, AFailedChangeCommandIsReportedInTheResult) {
  const fs::path tools = scriptedTools(
      {{"ifconfig",
        "#!/bin/sh\n"
        "if [ \"$2\" = ether ]; then\n"
        "  printf '  ifconfig: ioctl (SIOCSIFLLADDR): Device or resource busy\\n\\n'\n"
        "  exit 1\n"
        "fi\n"
        "exec /run/orvane-sandbox/tools/ifconfig \"$@\"\n"}});
  sandbox("capture set orvanectl --json set en1 02:aa:bb:cc:dd:01\n", tools);

  // The client's status for a change that did not take.
  const Captured set = captured("set");
  EXPECT_EQ(set.status, 5) << set.err;
  EXPECT_EQ(
      set.out,
      setResult("en1", "02:aa:bb:cc:dd:01", "02:4f:52:56:01:01", false, true, "10.0.1.2",
                "ifconfig status 1: ifconfig: ioctl (SIOCSIFLLADDR): Device or resource busy"));
}

// The listing gives a port its en<N> name the first time it sees it; the
// route lookup and the read of every interface, which discovery runs
// together with it, print that name only once it is given. However the runs
// fall, discovery still finds the default route on the newly named port and
// reads its address.
TEST_F(HelperEndToEnd, APortNamedAsItIsDiscoveredKeepsItsDefaultRoute) {
  sandbox("echo 'ethernet enp9s0' >>'" ORVANE_PORTS_CONF
          "'\n"
          "ip link add enp9s0 address 02:4f:52:56:09:00 type veth peer name q-enp9s0\n"
          "echo 02:4f:52:56:09:00 >/run/orvane-sandbox/permanent/enp9s0\n"
          "ip link set enp9s0 up && ip link set q-enp9s0 up\n"
          "ip addr add 10.9.0.2/24 dev enp9s0\n"
          "ip route replace default via 10.9.0.1 dev enp9s0\n"
          "for i in $(seq 8); do\n"
          // Unnamed again: the next listing names it anew.
          "  ip link property del dev enp9s0 altname en4 2>/dev/null\n"
          "  capture list$i orvanectl --json list\n"
          "done\n");
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    const Captured list = captured("list" + std::to_string(i));
    ASSERT_EQ(list.status, 0) << list.err;
    const nlohmann::json interfaces = nlohmann::json::parse(list.out, nullptr, false);
    ASSERT_TRUE(interfaces.is_array()) << list.out;
    std::vector<std::string> routed;
    std::string en4Address;
    for (const nlohmann::json& interface : interfaces) {
      if (interface.value("defaultRoute", false)) routed.push_back(interface.value("id", ""));
      if (interface.value("id", "") == "en4") en4Address = interface.value("currentMAC", "");
    }
    EXPECT_EQ(routed, std::vector<std::string>{"en4"}) << list.out;
    EXPECT_EQ(en4Address, "02:4f:52:56:09:00") << list.out;
  }
}

TEST_F(HelperEndToEnd, AFailingPortListingIsTheDiscoveryError) {
  const fs::path tools =
      scriptedTools({{"networksetup",
                      "#!/bin/sh\n"
                      "printf '** Error: The network configuration could not be read.\\n'\n"
                      "exit 4\n"}});
  sandbox(
      "capture list orvanectl --json list\n"
      "capture set orvanectl --json set en1 02:aa:bb:cc:dd:01\n",
      tools);

  const Captured list = captured("list");
  EXPECT_EQ(list.status, 1);
  EXPECT_THAT(list.out, IsEmpty());
  EXPECT_EQ(list.err, "** Error: The network configuration could not be read.\n");
  // Without a listing no device is recognised.
  EXPECT_EQ(captured("set").err, "Not a recognized Ethernet or Wi-Fi device");
}

TEST_F(HelperEndToEnd, OnlyTheSignedClientIsAdmitted) {
  const fs::path client = kBuildDir / "client/orvanectl";
  const fs::path codesign = kBuildDir / "platform/codesign/orvane-codesign";

  // Unsigned: bytes after the signature trailer leave a file without one.
  const fs::path unsignedClient = work_ / "orvanectl-unsigned";
  fs::copy_file(client, unsignedClient);
  std::ofstream(unsignedClient, std::ios::binary | std::ios::app) << "not a signature";

  struct Signing {
    std::string name;
    std::string identifier;
    std::string key;
    std::string chain;
  } signings[] = {
      {"orvanectl-other-identifier", kApplicationIdentifier + ".other", "leaf.key", "chain.pem"},
      {"orvanectl-wrong-team", kApplicationIdentifier, "wrong-team-leaf.key",
       "wrong-team-chain.pem"},
      {"orvanectl-untrusted", kApplicationIdentifier, "other-leaf.key", "other-chain.pem"},
  };
  for (const Signing& s : signings) {
    ASSERT_EQ(spawn({codesign.string(), "sign", client.string(), "--identifier", s.identifier,
                     "--key", (kPkiDir / s.key).string(), "--chain", (kPkiDir / s.chain).string(),
                     "--force", "-o", (work_ / s.name).string()},
                    work_ / "codesign.out", work_ / "codesign.err"),
              0)
        << readFile(work_ / "codesign.err");
  }

  std::string script = "capture signed orvanectl --json list\n";
  script += "capture orvanectl-unsigned '" + unsignedClient.string() + "' --json list\n";
  for (const Signing& s : signings) {
    script += "capture " + s.name + " '" + (work_ / s.name).string() + "' --json list\n";
  }
  sandbox(script);

  EXPECT_EQ(captured("signed").status, 0) << captured("signed").err;
  for (const std::string& name :
       {std::string("orvanectl-unsigned"), signings[0].name, signings[1].name, signings[2].name}) {
    SCOPED_TRACE(name);
    const Captured refused = captured(name);
    EXPECT_EQ(refused.status, 3);
    EXPECT_THAT(refused.out, IsEmpty());
    EXPECT_THAT(refused.err, HasSubstr("not admitted"));
  }
}

// What the kernel vouches for comes first: a peer that is not root is
// considered only when its effective group at connect is the client group,
// which only an exec of a set-group-ID file that root made gives. A user's
// own set-group-ID program (a group the user is in, such as `users`) is
// refused, whatever its executable link names: here a CLONE_VM sibling alone
// enters a user namespace of its own and re-points the link the two share at
// a signed client, while the process that connects never leaves the
// helper's namespaces. A set-group-ID copy of the signed client that the
// user owns is refused too; the installed client is served.
TEST_F(HelperEndToEnd, AUsersOwnSetGroupIdProgramIsRefusedWhateverItsExecutableLinkNames) {
  const std::string socket =
      std::string(ORVANE_RUNTIME_DIR) + "/" + std::string(ORVANE_HELPER_IDENTIFIER);
  sandbox(
      "as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"; }\n"
      "client=\"$ORVANE_BUILD_DIR/client/orvanectl\"\n"
      "cp \"$client\" /tmp/client-copy\n"
      "cp '" ORVANE_TEST_ADMISSION_PROBE
      "' /tmp/unsigned\n"
      "chown nobody:users /tmp/client-copy /tmp/unsigned\n"
      "chmod 2755 /tmp/client-copy /tmp/unsigned\n"
      "capture sibling as_user /tmp/unsigned sibling '" +
      socket +
      "' /tmp/client-copy\n"
      "capture copy as_user /tmp/client-copy --json list\n"
      "capture installed as_user \"$client\" --json list\n");

  const Captured sibling = captured("sibling");
  EXPECT_EQ(sibling.status, 3) << sibling.err;
  const Captured copy = captured("copy");
  EXPECT_EQ(copy.status, 3) << copy.err;
  EXPECT_THAT(copy.err, HasSubstr("not admitted"));
  const Captured installed = captured("installed");
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
}

// The address forms of `orvanectl set` and the start-up run. The sandbox's
// ports have locally administered addresses; en1 is given a vendor's
// (Intel's 00:1b:21) as its hardware address where a test needs one. The
// stable-address secret goes to a private /var/lib of the sandbox.
const std::string kClientPrelude =
    "mount -t tmpfs -o mode=0755 orvane-state /var/lib\n"
    "echo 00:1b:21:56:01:01 >/run/orvane-sandbox/permanent/en1\n";

nlohmann::json resultOf(const Captured& c) {
  EXPECT_EQ(c.status, 0) << c.err;
  return nlohmann::json::parse(c.out, nullptr, false);
}

TEST_F(HelperEndToEnd, SetChoosesRandomVendorKeepingResetAndStableAddresses) {
  sandbox(kClientPrelude +
          "capture vendors orvanectl list\n"
          "capture vendor-en1 orvanectl show en1\n"
          "capture random orvanectl --json set en1 random\n"
          "capture vendor orvanectl --json set en1 random --keep-vendor\n"
          "capture vendor-words orvanectl set en1 random --keep-vendor\n"
          "capture reset orvanectl --json set en1 reset\n"
          "capture kernel ip -br link show en1\n"
          "capture stable1 orvanectl --json set en1 stable\n"
          "capture stable2 orvanectl --json set en1 stable\n"
          "capture stable-en2 orvanectl --json set en2 stable\n"
          "capture stable-label orvanectl --json set en1 stable --label 'Home Wi-Fi'\n"
          "capture secret-dir stat -c '%a %U %G' /var/lib/orvane\n"
          "capture secret stat -c '%a %U %G %s' /var/lib/orvane/stable-secret\n"
          "capture local-vendor orvanectl set en0 random --keep-vendor\n"
          "capture unlisted orvanectl --json set en9 reset\n"
          "capture misuse orvanectl set en1 02:11:22:33:44:55 --label x\n");

  // The vendor from the installed IEEE registry (scripts/setup installs
  // ieee-data). The sandbox's own addresses are locally administered: en0's
  // is its hardware address, so not random; en1's stands in for a vendor's.
  const Captured vendors = captured("vendors");
  EXPECT_EQ(vendors.status, 0) << vendors.err;
  EXPECT_THAT(vendors.out,
              HasSubstr("en0     Wi-Fi     02:4f:52:56:01:00           02:4f:52:56:01:00"))
      << vendors.out;
  EXPECT_THAT(vendors.out,
              HasSubstr("en1     Ethernet  02:4f:52:56:01:01 (random)  00:1b:21:56:01:01"))
      << vendors.out;
  EXPECT_THAT(captured("vendor-en1").out, HasSubstr("\nVendor:           Intel Corporate\n"))
      << captured("vendor-en1").out;

  const nlohmann::json random = resultOf(captured("random"));
  const std::string drawn = random.value("expected", "");
  EXPECT_TRUE(random.value("verified", false)) << random;
  EXPECT_EQ(random.value("actual", ""), drawn);
  ASSERT_EQ(drawn.size(), 17u);
  EXPECT_EQ(std::stoi(drawn.substr(0, 2), nullptr, 16) & 0x03, 0x02) << drawn;

  const nlohmann::json vendor = resultOf(captured("vendor"));
  EXPECT_TRUE(vendor.value("verified", false)) << vendor;
  EXPECT_EQ(vendor.value("actual", "").substr(0, 9), "00:1b:21:") << vendor;
  EXPECT_THAT(captured("vendor-words").out, HasSubstr("(verified)"));

  const nlohmann::json reset = resultOf(captured("reset"));
  EXPECT_EQ(reset.value("actual", ""), "00:1b:21:56:01:01");
  EXPECT_TRUE(reset.value("verified", false));
  EXPECT_THAT(captured("kernel").out, HasSubstr(" 00:1b:21:56:01:01 "));

  const std::string stable = resultOf(captured("stable1")).value("actual", "");
  EXPECT_TRUE(resultOf(captured("stable1")).value("verified", false));
  EXPECT_EQ(resultOf(captured("stable2")).value("actual", ""), stable);
  const std::string otherDevice = resultOf(captured("stable-en2")).value("actual", "");
  const std::string otherLabel = resultOf(captured("stable-label")).value("actual", "");
  EXPECT_NE(otherDevice, stable);
  EXPECT_NE(otherLabel, stable);
  EXPECT_NE(otherLabel, otherDevice);
  for (const std::string& address : {stable, otherDevice, otherLabel}) {
    EXPECT_EQ(std::stoi(address.substr(0, 2), nullptr, 16) & 0x03, 0x02) << address;
  }
  // The machine's, made on first use, readable through the client's group
  // alone, never printed.
  EXPECT_EQ(captured("secret-dir").out, "750 root " ORVANE_CLIENT_GROUP "\n");
  EXPECT_EQ(captured("secret").out, "640 root " ORVANE_CLIENT_GROUP " 32\n");

  const Captured localVendor = captured("local-vendor");
  EXPECT_EQ(localVendor.status, 1);
  EXPECT_THAT(localVendor.err, HasSubstr("locally administered"));
  const Captured unlisted = captured("unlisted");
  EXPECT_EQ(unlisted.status, 1);
  EXPECT_THAT(unlisted.out, IsEmpty());
  EXPECT_EQ(unlisted.err, "Not a recognized Ethernet or Wi-Fi device");
  EXPECT_EQ(captured("misuse").status, 2);
}

// A stable address is the machine's: a user's set-group-ID client reads
// root's secret through its group and gets root's address. A user who asks
// for a secret of their own has it in the home directory of the account,
// whatever the environment says, theirs and their own group's alone. The
// sandbox gives nobody a home of its own.
TEST_F(HelperEndToEnd, AStableAddressIsTheMachinesUnlessAUserAsksForTheirOwn) {
  const std::string client = (kBuildDir / "client/orvanectl").string();
  sandbox(
      kClientPrelude +
      "sed 's#^nobody:\\([^:]*:[^:]*:[^:]*:[^:]*\\):[^:]*:#nobody:\\1:/tmp/home:#' "
      "/etc/passwd >/tmp/passwd\n"
      "mount --bind /tmp/passwd /etc/passwd\n"
      "mkdir -m 0700 /tmp/home /tmp/elsewhere && chown nobody:nogroup /tmp/home /tmp/elsewhere\n"
      "as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups env "
      "HOME=/tmp/elsewhere XDG_STATE_HOME=/tmp/elsewhere \"$@\"; }\n"
      "client='" +
      client +
      "'\n"
      "capture none-yet as_user \"$client\" --json set en1 stable\n"
      "capture root orvanectl --json set en1 stable --label Home\n"
      "capture machine as_user \"$client\" --json set en1 stable --label Home --dry-run\n"
      "capture first as_user \"$client\" --json set en1 stable --label Home --secret user\n"
      "capture again as_user \"$client\" --json set en1 stable --label Home --secret user\n"
      "capture secret stat -c '%a %U %G %s' /tmp/home/.local/state/orvane/stable-secret\n"
      "capture elsewhere ls -A /tmp/elsewhere\n");

  const Captured noneYet = captured("none-yet");
  EXPECT_EQ(noneYet.status, 1);
  EXPECT_THAT(noneYet.err, HasSubstr("none yet"));
  const std::string machine = resultOf(captured("root")).value("actual", "");
  EXPECT_EQ(resultOf(captured("machine")).value("expected", ""), machine)
      << "a user gets the machine's address";
  const std::string own = resultOf(captured("first")).value("actual", "");
  EXPECT_TRUE(resultOf(captured("first")).value("verified", false));
  EXPECT_EQ(resultOf(captured("again")).value("actual", ""), own);
  EXPECT_NE(own, machine) << "a secret of the user's own";
  EXPECT_EQ(captured("secret").out, "600 nobody nogroup 32\n");
  EXPECT_THAT(captured("elsewhere").out, IsEmpty());
}

TEST_F(HelperEndToEnd, TheStartupRunChangesItsTargetsAndWaitsForReadiness) {
  sandbox(kClientPrelude +
          "capture single orvanectl --json startup --timeout 20\n"
          "capture single-kernel ip -br link show\n"
          "capture all orvanectl startup --all --policy stable --timeout 20\n"
          "capture all-kernel ip -br link show\n"
          // en1 keeps its link but never gets an IPv4 address back.
          "ip addr flush dev en1\n"
          "capture unready orvanectl --json startup --all --require-ipv4 en1 --timeout 1.5\n");

  const nlohmann::json single = resultOf(captured("single"));
  EXPECT_EQ(single["plan"]["attemptedDevices"], nlohmann::json::array({"en0"}));
  EXPECT_EQ(single["readiness"]["outcome"], "ready");
  ASSERT_EQ(single["changes"].size(), 1u);
  const std::string en0 = single["changes"][0]["result"].value("actual", "");
  EXPECT_TRUE(single["changes"][0]["result"].value("verified", false));
  EXPECT_THAT(captured("single-kernel").out, HasSubstr(en0));
  EXPECT_THAT(captured("single-kernel").out, HasSubstr(" 02:4f:52:56:01:01 "));

  const Captured all = captured("all");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("en0: the address is now"));
  EXPECT_THAT(all.out, HasSubstr("en1: the address is now"));
  EXPECT_THAT(all.out, HasSubstr("Ready"));
  const std::string kernel = captured("all-kernel").out;
  EXPECT_THAT(kernel, Not(HasSubstr(" 02:4f:52:56:01:01 "))) << kernel;
  EXPECT_THAT(kernel, Not(HasSubstr(en0))) << kernel;
  EXPECT_THAT(kernel, HasSubstr(" 02:4f:52:56:01:02 ")) << "en2's link is down: never a target";

  const Captured unready = captured("unready");
  EXPECT_EQ(unready.status, 6) << unready.err;
  const nlohmann::json document = nlohmann::json::parse(unready.out, nullptr, false);
  EXPECT_EQ(document["readiness"]["outcome"], "deadlinePassed");
  EXPECT_EQ(document["readiness"]["ready"], false);
  EXPECT_EQ(document["plan"]["attemptedDevices"], nlohmann::json::array({"en0", "en1"}));
  for (const auto& change : document["changes"]) {
    EXPECT_TRUE(change["result"].value("verified", false)) << change;
  }
}

// A user other than root is served only through the installed client, which
// runs set-group-ID and so in secure mode: the loader ignores what the user
// asks it to inject, the user cannot open the client's memory, and a signed
// copy without the group bit (which the loader would inject into, and whose
// injected code may even make the process undumpable) is not admitted.
TEST_F(HelperEndToEnd, AUserIsServedOnlyByTheSecureExecClientAndCannotInjectIntoIt) {
  // The port listing waits while /tmp/slow exists, so a client stays
  // connected long enough to be looked at.
  const fs::path tools = scriptedTools({{"networksetup",
                                         "#!/bin/sh\n"
                                         "if [ -e /tmp/slow ]; then sleep 2; fi\n"
                                         "exec /run/orvane-sandbox/tools/networksetup \"$@\"\n"}});
  const std::string client = (kBuildDir / "client/orvanectl").string();
  const std::string library = ORVANE_INJECTED_LIBRARY;
  sandbox(
      "as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"; }\n"
      "client='" +
          client +
          "'\n"
          "library='" +
          library +
          "'\n"
          "cp \"$client\" /tmp/orvanectl-copy && chmod 0755 /tmp/orvanectl-copy\n"
          "mkdir -m 0777 /tmp/hostile-icu\n"
          "capture installed as_user env ICU_DATA=/tmp/hostile-icu \"$client\" --json list\n"
          "capture preload as_user env LD_PRELOAD=\"$library\" ORVANE_INJECTED_MARKER=/tmp/preload"
          " \"$client\" --json list\n"
          "capture audit as_user env LD_AUDIT=\"$library\" ORVANE_INJECTED_MARKER=/tmp/audit"
          " \"$client\" --json list\n"
          "capture copy as_user /tmp/orvanectl-copy --json list\n"
          "capture copy-injected as_user env LD_PRELOAD=\"$library\" "
          "ORVANE_INJECTED_MARKER=/tmp/copy"
          " ORVANE_INJECTED_UNDUMPABLE=1 /tmp/orvanectl-copy --json list\n"
          "capture runtime-dir as_user \"$client\" --runtime-dir /tmp list\n"
          "capture markers sh -c 'for m in preload audit copy; do [ -e /tmp/$m ] && echo $m; "
          "done'\n"
          "touch /tmp/slow\n"
          "setpriv --reuid=nobody --regid=nogroup --clear-groups \"$client\" --json list"
          " >/dev/null 2>&1 &\n"
          "pid=$!\n"
          "for i in $(seq 500); do\n"
          "  [ \"$(readlink /proc/$pid/exe)\" = \"$client\" ] && break; sleep 0.01\n"
          "done\n"
          "capture memory as_user sh -c \"exec 3</proc/$pid/mem && echo opened\"\n"
          "capture ptrace as_user cat /proc/$pid/environ\n"
          "wait $pid\n",
      tools);

  const Captured installed = captured("installed");
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
  for (const char* name : {"preload", "audit"}) {
    SCOPED_TRACE(name);
    const Captured injected = captured(name);
    EXPECT_EQ(injected.status, 0) << injected.err;
    EXPECT_EQ(injected.out, installed.out);
  }
  for (const char* name : {"copy", "copy-injected"}) {
    SCOPED_TRACE(name);
    const Captured refused = captured(name);
    EXPECT_EQ(refused.status, 3);
    EXPECT_THAT(refused.out, IsEmpty());
    EXPECT_THAT(refused.err, HasSubstr("not admitted"));
  }
  // Nor may a user point the client at a socket of their choosing.
  const Captured elsewhere = captured("runtime-dir");
  EXPECT_EQ(elsewhere.status, 2);
  EXPECT_THAT(elsewhere.err, HasSubstr("--runtime-dir may be given only by root"));
  // The loader ran the injected code only in the copy.
  EXPECT_EQ(captured("markers").out, "copy\n");
  for (const char* name : {"memory", "ptrace"}) {
    SCOPED_TRACE(name);
    const Captured denied = captured(name);
    EXPECT_NE(denied.status, 0);
    EXPECT_THAT(denied.out, IsEmpty());
    EXPECT_THAT(denied.err, HasSubstr("Permission denied"));
  }
}

// The helper keeps only CAP_NET_ADMIN (for the address change tool),
// CAP_SYS_PTRACE (to inspect another user's client), CAP_SETUID and
// CAP_SETGID (to start its tools as the tool user) and CAP_KILL (to stop a
// tool past its limits); its bounding set holds
// CAP_NET_ADMIN alone. Its tools run as the tool user, not root, in no
// supplementary group, with CAP_NET_ADMIN alone (ambient, so that it
// survives the exec) and no new privileges: a fault in a tool can neither
// write root's files nor signal root's processes. With that it still admits
// another user's signed client and changes an address.
TEST_F(HelperEndToEnd, KeepsOnlyTheCapabilitiesItNeedsAndStillServes) {
  const fs::path tools = scriptedTools({{"ifconfig",
                                         "#!/bin/sh\n"
                                         "grep -E '^(Uid|Gid|Groups|Cap[a-zA-Z]+|NoNewPrivs):' "
                                         "/proc/self/status >/tmp/ifconfig.status\n"
                                         "exec /run/orvane-sandbox/tools/ifconfig \"$@\"\n"}});
  sandbox(
      "capture helper-caps sh -c 'grep ^Cap /proc/$(pgrep -x OrvaneHelper)/status'\n"
      "capture set setpriv --reuid=nobody --regid=nogroup --clear-groups "
      "orvanectl --json set en1 02:aa:bb:cc:dd:01\n"
      "capture tool-status cat /tmp/ifconfig.status\n"
      "capture tool-user sh -c 'id -u " ORVANE_TOOL_USER "; id -g " ORVANE_TOOL_USER "'\n",
      tools);

  // CAP_KILL is 5, CAP_SETGID 6, CAP_SETUID 7, CAP_NET_ADMIN 12, CAP_SYS_PTRACE 19.
  auto sets = [](const std::string& inheritable, const std::string& held,
                 const std::string& ambient) {
    return "CapInh:\t" + inheritable + "\nCapPrm:\t" + held + "\nCapEff:\t" + held +
           "\nCapBnd:\t0000000000001000\nCapAmb:\t" + ambient + "\n";
  };
  constexpr const char* kNone = "0000000000000000";
  constexpr const char* kNetAdmin = "00000000000010";
  EXPECT_EQ(captured("helper-caps").out, sets(kNone, "00000000000810e0", kNone));

  const Captured user = captured("tool-user");
  ASSERT_EQ(user.status, 0) << user.err;
  std::istringstream ids(user.out);
  std::string uid, gid;
  ids >> uid >> gid;
  ASSERT_NE(uid, "0");
  ASSERT_NE(gid, "0");
  const std::string netAdmin = std::string(kNetAdmin) + "00";
  EXPECT_EQ(captured("tool-status").out,
            "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\nGid:\t" + gid + "\t" + gid +
                "\t" + gid + "\t" + gid + "\nGroups:\t \n" + sets(netAdmin, netAdmin, netAdmin) +
                "NoNewPrivs:\t1\n");
  const Captured set = captured("set");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, setResult("en1", "02:aa:bb:cc:dd:01", "02:aa:bb:cc:dd:01", true, true,
                               "10.0.1.2", "ifconfig status 0: "));
}

// Started on demand as the service manager starts it: a launcher owns the
// listening socket and runs the helper on the first connection, passing the
// socket on (LISTEN_FDS). A socket bound anywhere but the service's path is
// not served.
TEST_F(HelperEndToEnd, ServesOnTheSocketTheServiceManagerPasses) {
  const std::string socket = kRuntimeDir + "/" + kApplicationIdentifier + ".helper";
  const std::string helper = (kBuildDir / "helper/OrvaneHelper").string();
  sandbox(
      // Listening, not only bound: a connection between the launcher's bind
      // and listen would be refused and the launcher would wait for ever.
      "wait_socket() { for i in $(seq 200); do "
      "/run/orvane-sandbox/tools/orvane-socket-probe \"$1\" && return; sleep 0.05; done; "
      "echo \"no socket $1\" >&2; exit 1; }\n"
      // A launcher that outlives 20 s is killed, so a fault fails the test
      // instead of hanging it.
      "wait_bounded() { for i in $(seq 400); do kill -0 \"$1\" 2>/dev/null || break; "
      "sleep 0.05; done; kill -9 \"$1\" 2>/dev/null; wait \"$1\"; }\n"
      "systemd-socket-activate -l '" +
      socket + "' '" + helper +
      "' 2>\"$out/helper.err\" &\n"
      "launcher=$!\n"
      "wait_socket '" +
      socket +
      "'\n"
      "capture first orvanectl --json list\n"
      "capture second orvanectl --json list\n"
      "capture running cat /proc/$launcher/comm\n"
      "kill $launcher; wait_bounded $launcher\n"
      "capture socket-left stat -c %F '" +
      socket +
      "'\n"
      "systemd-socket-activate -l /run/elsewhere '" +
      helper +
      "' 2>\"$out/elsewhere.err\" &\n"
      "launcher=$!\n"
      "wait_socket /run/elsewhere\n"
      "wait_bounded $launcher; echo $? >\"$out/elsewhere.status\"\n");

  const Captured first = captured("first");
  EXPECT_EQ(first.status, 0) << first.err << readFile(work_ / "out/helper.err");
  EXPECT_EQ(first.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
  EXPECT_EQ(captured("second").out, first.out);
  // The launcher became the helper: one process, started on demand.
  EXPECT_EQ(captured("running").out, "OrvaneHelper\n");
  // The socket file is the manager's: the helper leaves it in place.
  EXPECT_EQ(captured("socket-left").out, "socket\n");

  EXPECT_EQ(readFile(work_ / "out/elsewhere.status"), "1\n");
  EXPECT_THAT(readFile(work_ / "out/elsewhere.err"),
              HasSubstr("the inherited socket is bound to \"/run/elsewhere\", not " + socket));
}

// As its units start it: on demand, in a mount namespace of its own with the
// system read-only (so the client's file systems have other mount ids
// there), under the units' capability bounding set and with no new
// privileges. The signed client is served, also another user's and a copy
// on a file system of the host; the same client run from a user's own
// overlay (reached through the overlay's owner's /proc root) is refused.
TEST_F(HelperEndToEnd, UnderItsServiceRestrictionsServesTheSignedClientOnly) {
  sandboxOptions_ = {"--service"};
  sandbox(
      "helper=$(pgrep -x OrvaneHelper)\n"
      "capture namespace sh -c \"[ $(readlink /proc/$helper/ns/mnt) != $(readlink "
      "/proc/self/ns/mnt) ] && grep -E '^(CapBnd|NoNewPrivs)' /proc/$helper/status\"\n"
      "capture read-only nsenter -t \"$helper\" -m touch /usr/orvane-written\n"
      "capture list orvanectl --json list\n"
      "capture user-set setpriv --reuid=nobody --regid=nogroup --clear-groups orvanectl --json "
      "set en1 02:aa:bb:cc:dd:01\n"
      "mkdir -p /tmp/ov/lower /tmp/ov/upper /tmp/ov/work /tmp/ov/merged\n"
      "cp \"$ORVANE_BUILD_DIR/client/orvanectl\" /tmp/ov/lower/\n"
      "chown nobody /tmp/ov /tmp/ov/upper /tmp/ov/work /tmp/ov/merged\n"
      "capture copy /tmp/ov/lower/orvanectl --json list\n"
      "setpriv --reuid=nobody --regid=nogroup --clear-groups unshare --user --map-root-user "
      "--mount sh -c 'mount -t overlay overlay -o lowerdir=/tmp/ov/lower,upperdir=/tmp/ov/upper,"
      "workdir=/tmp/ov/work /tmp/ov/merged && touch /tmp/ov/upper/ready && exec sleep 60' &\n"
      "holder=$!\n"
      "for i in $(seq 200); do [ -e /tmp/ov/upper/ready ] && break; sleep 0.05; done\n"
      "capture overlay /proc/$holder/root/tmp/ov/merged/orvanectl --json list\n"
      "kill $holder\n");

  const Captured namespace_ = captured("namespace");
  EXPECT_EQ(namespace_.status, 0) << "the helper shares the client's mount namespace";
  EXPECT_EQ(namespace_.out, "CapBnd:\t0000000000001000\nNoNewPrivs:\t1\n");
  EXPECT_NE(captured("read-only").status, 0);

  const Captured list = captured("list");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
  const Captured set = captured("user-set");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, setResult("en1", "02:aa:bb:cc:dd:01", "02:aa:bb:cc:dd:01", true, true,
                               "10.0.1.2", "ifconfig status 0: "));
  const Captured copy = captured("copy");
  EXPECT_EQ(copy.status, 0) << copy.err;

  const Captured overlay = captured("overlay");
  EXPECT_EQ(overlay.status, 3) << overlay.err;
  EXPECT_THAT(overlay.err, HasSubstr("not admitted"));
}

// Another user holding connections: signed clients stalled on a full
// standard output after their reply, admitted connections that stop half-way
// through a frame, or connections that send requests and never read the
// replies; or four users each holding their whole share, as many as the
// helper serves at once. Root is served at once all the same: the others
// together never hold root's reserve.
TEST_F(HelperEndToEnd, AnotherUserHoldingConnectionsDoesNotStallRoot) {
  const fs::path signedProbe = signedAdmissionProbe();
  ASSERT_FALSE(signedProbe.empty());
  const std::string socket =
      std::string(ORVANE_RUNTIME_DIR) + "/" + std::string(ORVANE_HELPER_IDENTIFIER);
  const std::string asUser = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

  struct Case {
    std::string name;
    std::string hold;  // starts the holder in the background, ready once it holds them
  } cases[] = {
      {"32 signed clients stalled on their output",
       "mkfifo /tmp/full && exec 3<>/tmp/full && head -c 65536 /dev/zero >&3\n"
       "for i in $(seq 32); do " +
           asUser +
           "\"$ORVANE_BUILD_DIR/client/orvanectl\" --json list >/tmp/full 2>/dev/null & done\n"
           "ready() {\n"
           "  local n=0 p\n"
           "  for p in $(pgrep -x orvanectl); do\n"
           "    case $(cat /proc/$p/wchan 2>/dev/null) in *pipe_write) n=$((n + 1)) ;; esac\n"
           "  done\n"
           "  [ $n -ge 16 ]\n"
           "}\n"},
      {"32 admitted connections with half a frame", asUser + "/tmp/probe stall '" + socket +
                                                        "' 32 partial 16 >/tmp/holder 2>&1 &\n" +
                                                        "ready() { grep -q ready /tmp/holder; }\n"},
      {"16 connections that never read their replies",
       asUser + "/tmp/probe stall '" + socket + "' 16 flood 16 >/tmp/holder 2>&1 &\n" +
           "ready() { grep -q ready /tmp/holder; }\n"},
      {"four users with 16 silent connections each",
       "users='65534 65533 65532 65531'\n"
       "for u in $users; do setpriv --reuid=$u --regid=nogroup --clear-groups /tmp/probe stall '" +
           socket +
           "' 16 silent 8 >/tmp/holder$u 2>&1 & done\n"
           // Ready once every user holds some, and the rest had time to be
           // admitted too.
           "ready() { for u in $users; do grep -q ready /tmp/holder$u || return 1; done;"
           " sleep 1; }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox("cp '" + signedProbe.string() +
            "' /tmp/probe && chgrp " ORVANE_CLIENT_GROUP " /tmp/probe && chmod 2755 /tmp/probe\n" +
            c.hold +
            "for i in $(seq 400); do ready && break; sleep 0.05; done\n"
            "echo \"$SECONDS s, $i tries\" >>\"$out/ready.log\"\n"
            "ready || { echo 'the holder did not get ready' >&2; exit 1; }\n"
            "start=$(date +%s%N)\n"
            "capture root orvanectl --json list\n"
            "echo $(( ($(date +%s%N) - start) / 1000000 )) >\"$out/root.ms\"\n");
    const Captured root = captured("root");
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(root.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
    // A generous bound on the outcome, not a measurement: a stalled helper
    // answers in tens of seconds, or not at all.
    EXPECT_LT(std::stoi(readFile(work_ / "out/root.ms")), 2000);
  }
}

// Four users keep sixteen real requests queued, with every tool run made
// slow (0.1 s, five runs to a listing): root's own listings still wait
// behind at most the one running, not behind the queue, and every user
// keeps being served in turn. Arrival order would keep root about sixteen
// listings (8 s) waiting; the bound is half that, far above root's turn
// (two listings, about 1 s) even on a loaded machine.
TEST_F(HelperEndToEnd, RootIsServedNextWhileFourUsersKeepRequestsQueued) {
  std::map<std::string, std::string> slow;
  for (const char* tool : {"networksetup", "ifconfig", "route"}) {
    slow[tool] =
        std::string("#!/bin/sh\nsleep 0.1\nexec /run/orvane-sandbox/tools/") + tool + " \"$@\"\n";
  }
  const fs::path tools = scriptedTools(slow);
  sandbox(
      "users='65534 65533 65532 65531'\n"
      "for u in $users; do for i in 1 2 3 4; do\n"
      "  ( while :; do setpriv --reuid=$u --regid=nogroup --clear-groups "
      "\"$ORVANE_BUILD_DIR/client/orvanectl\" --json --timeout 120 list >/dev/null 2>&1"
      " && echo served >>/tmp/served$u; done ) &\n"
      "done; done\n"
      "served() { for u in $users; do [ \"$(cat /tmp/served$u 2>/dev/null | wc -l)\" -ge $1 ]"
      " || return 1; done; }\n"
      // Every client has asked by the time each user was served once.
      "for i in $(seq 600); do served 1 && break; sleep 0.05; done\n"
      "served 1 || { echo 'the users were not served' >&2; exit 1; }\n"
      "for n in 1 2 3 4 5; do\n"
      "  start=$(date +%s%N)\n"
      "  capture root$n orvanectl --json list\n"
      "  echo $(( ($(date +%s%N) - start) / 1000000 )) >>\"$out/root.ms\"\n"
      "done\n"
      "before=$(cat /tmp/served* | wc -l)\n"
      "for i in $(seq 600); do served 3 && break; sleep 0.05; done\n"
      "for u in $users; do cat /tmp/served$u | wc -l; done >\"$out/served\"\n"
      "echo $before >\"$out/before\"\n"
      "kill $(jobs -p) 2>/dev/null; exit 0\n",
      tools);
  for (int n = 1; n <= 5; ++n) {
    const Captured root = captured("root" + std::to_string(n));
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(root.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
  }
  std::istringstream times(readFile(work_ / "out/root.ms"));
  int longest = 0;
  for (int ms = 0; times >> ms;) longest = std::max(longest, ms);
  EXPECT_LT(longest, 4000) << readFile(work_ / "out/root.ms");
  // Each user was served again and again, also while root was.
  std::istringstream served(readFile(work_ / "out/served"));
  int users = 0;
  for (int count = 0; served >> count; ++users) EXPECT_GE(count, 3) << "user " << users;
  EXPECT_EQ(users, 4);
}

// A user's own file system that never answers a process of another user
// (tests/stalling_fs.cc): FUSE, reached through an overlay in the user's
// namespaces, which asks it with the user's credentials whoever looks. Any
// look at such a file by the helper (a stat, an open) waits for as long as
// the user likes. /dev/fuse is open to every user, as on a desktop system.
const std::string kStallingPrelude =
    "mknod -m 0666 /tmp/fuse c 10 229 && mount --bind /tmp/fuse /dev/fuse\n"
    "mkdir /tmp/stall\n"
    // Up to 20 s for a condition; the test goes on either way.
    "await() { for i in $(seq 400); do eval \"$1\" && return; sleep 0.05; done;"
    " echo \"not met: $1\" >>\"$out/await.log\"; }\n";

// An admitted client asks while the service is busy with another request,
// and while its request waits its turn, has its executable link re-pointed
// (by a CLONE_VM sibling in the user's own namespaces) at a file on that
// file system. The check made when the request's turn comes must not look
// through the link, or it waits on the user's server with the service held,
// and every other client, root's too, waits with it. Root is answered at
// once; the re-pointed client is refused.
TEST_F(HelperEndToEnd, AClientRepointedAtAStallingFileSystemWhileWaitingDoesNotStallRoot) {
  const fs::path signedProbe = signedAdmissionProbe();
  ASSERT_FALSE(signedProbe.empty());
  const std::string socket =
      std::string(ORVANE_RUNTIME_DIR) + "/" + std::string(ORVANE_HELPER_IDENTIFIER);
  // The port listing waits while /tmp/slow exists, holding the service.
  const fs::path tools =
      scriptedTools({{"networksetup",
                      "#!/bin/sh\n"
                      "if [ -e /tmp/slow ]; then\n"
                      "  touch /tmp/in-tool\n"
                      "  for i in $(seq 600); do [ -e /tmp/slow ] || break; sleep 0.05; done\n"
                      "fi\n"
                      "exec /run/orvane-sandbox/tools/networksetup \"$@\"\n"}});
  sandbox(
      kStallingPrelude + "cp '" + signedProbe.string() +
          "' /tmp/probe && chgrp " ORVANE_CLIENT_GROUP
          " /tmp/probe && chmod 2755 /tmp/probe\n"
          "'" ORVANE_TEST_STALLING_FS
          "' /tmp/probe /tmp/stall -- sh -c 'echo $$ >/tmp/holder.pid; exec sleep 600'"
          " >/tmp/holder 2>&1 &\n"
          "await '[ -s /tmp/holder.pid ] && grep -q ready /tmp/holder'\n"
          "touch /tmp/slow\n"
          "orvanectl --json list >/dev/null 2>&1 &\n"
          "await '[ -e /tmp/in-tool ]'\n"
          "setpriv --reuid=nobody --regid=nogroup --clear-groups /tmp/probe repoint-admitted '" +
          socket +
          "' \"$(cat /tmp/holder.pid)\" /tmp/stall/merged/client /tmp/go >/tmp/attacker 2>&1 &\n"
          "attacker=$!\n"
          "helper=$(pgrep -x OrvaneHelper)\n"
          // Its request waits for the service (a thread of the helper
          // waits on a lock), then the link is re-pointed.
          "await 'grep -q asked /tmp/attacker || ! kill -0 $attacker 2>/dev/null'\n"
          "await 'cat /proc/$helper/task/*/wchan | grep -q futex'\n"
          "touch /tmp/go\n"
          "await 'grep -q repointed /tmp/attacker || ! kill -0 $attacker 2>/dev/null'\n"
          "rm /tmp/slow\n"
          // Its turn: held by the user's server, or already answered.
          "await 'grep -q held /tmp/holder || ! kill -0 $attacker 2>/dev/null'\n"
          "capture root orvanectl --json list\n"
          "{ if kill -0 $attacker 2>/dev/null; then echo waiting; else wait $attacker; echo $?; fi;"
          " cat /tmp/attacker; } >\"$out/attacker\"\n"
          // Ends the server, and with it anything still held.
          "kill \"$(cat /tmp/holder.pid)\" 2>/dev/null || true\n",
      tools);

  const Captured root = captured("root");
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(root.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
  // The re-pointed client itself was refused, not served and not left
  // waiting: its check under the service's lock failed, and its connection
  // was closed with no answer.
  EXPECT_EQ(readFile(work_ / "out/attacker"), "3\nasked\nrepointed\n");
  EXPECT_THAT(readFile(work_ / "out/await.log"), IsEmpty());
}

// Clients run from a user's stalling file system under five ids of the
// user's (subordinate ids, as /etc/subuid grants them), sixteen each: more
// than every connection the helper serves. They are refused as they
// connect, before anything of them is opened, and hold no place; root is
// answered at once, not told the helper is busy.
TEST_F(HelperEndToEnd, ClientsOnAStallingFileSystemUnderManyIdsDoNotStallRoot) {
  const std::string socket =
      std::string(ORVANE_RUNTIME_DIR) + "/" + std::string(ORVANE_HELPER_IDENTIFIER);
  sandbox(kStallingPrelude +
          "'" ORVANE_TEST_STALLING_FS "' --ids 5 '" ORVANE_TEST_ADMISSION_PROBE
          "' /tmp/stall -- bash -c 'echo $$ >/tmp/holder.pid; for k in 1 2 3 4 5; do"
          " for i in $(seq 16); do setpriv --reuid=$k --regid=$k --clear-groups"
          " \"$STALL_FILE\" request " +
          socket +
          " >/dev/null 2>&1 & done; done; echo started; wait' >/tmp/holder 2>&1 &\n"
          "await 'grep -q started /tmp/holder'\n"
          // Every client refused, or the helper's looks at them held.
          "await '! pgrep -x client >/dev/null || [ $(grep -c held /tmp/holder) -ge 64 ]'\n"
          "capture root orvanectl --json list\n"
          "capture clients sh -c 'pgrep -c -x client; grep -c held /tmp/holder'\n"
          "kill \"$(cat /tmp/holder.pid)\" 2>/dev/null || true\n");

  const Captured root = captured("root");
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(root.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
  // None left waiting, and nothing of theirs ever asked of the user's server.
  EXPECT_EQ(captured("clients").out, "0\n0\n");
  EXPECT_THAT(readFile(work_ / "out/await.log"), IsEmpty());
}

// A client that gave up while its change waited behind a slow request must
// not find the change made after it was told it failed.
TEST_F(HelperEndToEnd, NoChangeIsMadeAfterItsClientGaveUp) {
  const fs::path tools = scriptedTools({{"networksetup",
                                         "#!/bin/sh\n"
                                         "if [ -e /tmp/slow ]; then sleep 3; fi\n"
                                         "exec /run/orvane-sandbox/tools/networksetup \"$@\"\n"}});
  sandbox(
      "touch /tmp/slow\n"
      "orvanectl --json list >/dev/null 2>&1 &\n"
      "sleep 0.5\n"
      "capture gave-up orvanectl --timeout 1 set en1 02:aa:bb:cc:dd:01\n"
      "rm /tmp/slow\n"
      "wait\n"
      // The abandoned change would run right after the slow request.
      "sleep 1\n"
      "capture kernel ip -br link show en1\n"
      "capture after orvanectl --json set en2 02:aa:bb:cc:dd:02\n",
      tools);

  const Captured gaveUp = captured("gave-up");
  EXPECT_EQ(gaveUp.status, 4) << gaveUp.err;
  EXPECT_THAT(gaveUp.err, HasSubstr("did not answer in time"));
  EXPECT_THAT(captured("kernel").out, HasSubstr(" 02:4f:52:56:01:01 "));
  // The helper goes on serving.
  EXPECT_EQ(captured("after").status, 0) << captured("after").err;
}

// A user with as many connections waiting as the helper takes from one user
// is told the helper is busy, in words and an exit status of its own; root
// is served meanwhile.
TEST_F(HelperEndToEnd, ATurnedAwayClientIsToldTheHelperIsBusy) {
  const fs::path signedProbe = signedAdmissionProbe();
  ASSERT_FALSE(signedProbe.empty());
  const std::string socket =
      std::string(ORVANE_RUNTIME_DIR) + "/" + std::string(ORVANE_HELPER_IDENTIFIER);
  // 16 served and 64 waiting: as many as one user may have.
  sandbox("cp '" + signedProbe.string() +
          "' /tmp/probe && chgrp " ORVANE_CLIENT_GROUP
          " /tmp/probe && chmod 2755 /tmp/probe\n"
          "setpriv --reuid=nobody --regid=nogroup --clear-groups /tmp/probe stall '" +
          socket +
          "' 80 silent 16 >/tmp/holder 2>&1 &\n"
          "for i in $(seq 400); do grep -q ready /tmp/holder && break; sleep 0.05; done\n"
          "sleep 0.5\n"
          "capture busy setpriv --reuid=nobody --regid=nogroup --clear-groups"
          " \"$ORVANE_BUILD_DIR/client/orvanectl\" --json list\n"
          "capture root orvanectl --json list\n");

  const Captured busy = captured("busy");
  EXPECT_EQ(busy.status, 7) << busy.err;
  EXPECT_THAT(busy.out, IsEmpty());
  EXPECT_THAT(busy.err, HasSubstr("busy"));
  EXPECT_THAT(busy.err, Not(HasSubstr("not admitted")));
  EXPECT_EQ(captured("root").status, 0) << captured("root").err;
}

// The sandbox never skips: where it cannot be made it says why and ends with
// its own status, which no command's status is mistaken for.
TEST(Sandbox, RefusesLoudlyWhenItCannotBeMade) {
  const fs::path work = kWorkRoot / "Sandbox.RefusesLoudlyWhenItCannotBeMade";
  fs::remove_all(work);
  fs::create_directories(work / "bin");
  // An unshare that the kernel refused, as in a container without privileges.
  writeExecutable(
      work / "bin/unshare",
      "#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n");
  const std::vector<std::string> sandbox = {"/bin/bash", (kSourceDir / "scripts/sandbox").string(),
                                            "--build",   kBuildDir.string(),
                                            "--",        "/bin/true"};
  struct Case {
    std::string what;
    std::vector<std::string> prefix;
    std::string message;
  } cases[] = {
      {"not root",
       {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"},
       "sandbox: must run as root"},
      {"namespaces refused",
       {"/usr/bin/env", "PATH=" + (work / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin"},
       "sandbox: cannot create network, mount and PID namespaces: unshare: unshare failed: "
       "Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = c.prefix;
    argv.insert(argv.end(), sandbox.begin(), sandbox.end());
    EXPECT_EQ(spawn(argv, work / "out", work / "err"), 125);
    EXPECT_THAT(readFile(work / "err"), HasSubstr(c.message));
    EXPECT_THAT(readFile(work / "out"), IsEmpty());
  }
}

// OpenSSL and ICU are loaded at their first call (loader/lazy_library.h): a
// helper that waits for its first client has neither in memory, and serves
// that client as well as one that loaded them at start.
TEST_F(HelperEndToEnd, AnIdleHelperHasNotLoadedOpenSslOrIcu) {
  if (!ORVANE_TEST_LAZY_LIBRARIES) GTEST_SKIP() << "this build links OpenSSL and ICU at start";
  sandboxOptions_ = {"--no-helper"};
  const std::string socket = kRuntimeDir + "/" + kApplicationIdentifier + ".helper";
  // Waits for the listening socket in /proc/net/unix without connecting: a
  // connection would start an admission.
  sandbox("'" + (kBuildDir / "helper/OrvaneHelper").string() +
          "' </dev/null >/dev/null 2>&1 &\n"
          "pid=$!\n"
          "for ((i = 0; i < 500; i++)); do\n"
          "  grep -q ' 00010000 0001 01 .* " +
          socket +
          "$' /proc/net/unix && break\n"
          "  sleep 0.02\n"
          "done\n"
          "capture idle cat /proc/$pid/maps\n"
          "capture list orvanectl --json list\n"
          "kill $pid\n");
  const std::string idle = captured("idle").out;
  EXPECT_THAT(idle, HasSubstr("OrvaneHelper"));
  EXPECT_THAT(idle, Not(HasSubstr("libcrypto")));
  EXPECT_THAT(idle, Not(HasSubstr("libicu")));
  const Captured list = captured("list");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "[" + kEn0 + "," + kEn1 + "," + kEn2 + "]\n");
}

}  // namespace
}  // namespace orvane
