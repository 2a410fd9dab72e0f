// SPDX-License-Identifier: Apache-2.0
// The tool stand-ins as the helper meets them: run at their fixed paths in
// the sandbox network through the helper's command runner and command lines,
// their output read by the helper's own readers, as the tool user, as the
// helper starts them. Runs only inside scripts/sandbox, because it changes
// interfaces.
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command/run_command.h"
#include "command/tool_commands.h"
#include "core/port.h"
#include "parsing/default_route.h"
#include "parsing/hardware_ports.h"
#include "parsing/interface_status.h"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

bool insideSandbox() {
  struct stat info {};
  return stat("/run/orvane-sandbox/permanent", &info) == 0 && S_ISDIR(info.st_mode);
}

class SandboxTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(insideSandbox()) << "run this test through scripts/sandbox: it changes interfaces";
    ASSERT_TRUE(ORVANE_TEST_SANDBOX_HOOKS)
        << "the build's port listing does not read the permanent addresses the sandbox "
           "records: configure with -DORVANE_SANDBOX_HOOKS=ON";
  }

  // The tools as the helper runs them: as the tool user, which the sandbox
  // provides, with CAP_NET_ADMIN alone.
  static CommandResult runLine(const CommandLine& line) {
    const passwd* user = ::getpwnam(ORVANE_TOOL_USER);
    if (user == nullptr) return CommandResult{-1, "no tool user " ORVANE_TOOL_USER};
    runToolsAs(ToolIdentity{user->pw_uid, user->pw_gid, std::uint64_t{1} << CAP_NET_ADMIN});
    CommandResult result = run(runCommand, line);
    runToolsAs(std::nullopt);
    return result;
  }
  static CommandResult ip(std::vector<std::string> arguments) {
    return runCommand("/usr/sbin/ip", arguments);
  }
};

TEST_F(SandboxTools, PortListingYieldsTheEthernetAndWiFiPortsWithPermanentAddresses) {
  const CommandResult listing = runLine(portListing());
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_THAT(parseHardwarePorts(listing.output),
              ElementsAre(MACCore::Port{"Wi-Fi", "en0", "02:4f:52:56:01:00", true},
                          MACCore::Port{"Ethernet", "en1", "02:4f:52:56:01:01", false},
                          MACCore::Port{"Ethernet", "en2", "02:4f:52:56:01:02", false}));
  // Left for the reader to refuse, as a Mac lists it.
  EXPECT_NE(listing.output.find("Hardware Port: Bluetooth PAN\nDevice: en3\n"), std::string::npos);
  // A bridge, and veth links nobody declared, are never ports.
  EXPECT_EQ(listing.output.find("bridge0"), std::string::npos);
  EXPECT_EQ(listing.output.find("p-en"), std::string::npos);
  EXPECT_TRUE(listing.output.ends_with("\n\nVLAN Configurations\n===================\n"));
}

TEST_F(SandboxTools, InterfaceReadShowsAddressIPv4AndLinkState) {
  struct Case {
    std::string device;
    std::optional<std::string> ether;
    std::optional<std::string> inet;
    bool active;
  } cases[] = {
      {"en0", "02:4f:52:56:01:00", "10.0.0.2", true},
      {"en1", "02:4f:52:56:01:01", "10.0.1.2", true},
      {"en2", "02:4f:52:56:01:02", std::nullopt, false},
      {"en9", std::nullopt, std::nullopt, false},
      {"../en0", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const CommandResult read = runLine(interfaceRead(c.device));
    EXPECT_EQ(interfaceValue("ether", read.output), c.ether) << read.output;
    EXPECT_EQ(interfaceValue("inet", read.output), c.inet);
    EXPECT_EQ(isLinkActive(read.output), c.active);
    if (!c.ether) {
      EXPECT_EQ(read.status, 1);
      EXPECT_EQ(read.output, "ifconfig: interface " + c.device + " does not exist\n");
    }
  }
}

// The read of every interface has one block per link, a port's under the
// name the listing gives it, with what the port's read alone shows.
TEST_F(SandboxTools, ReadOfEveryInterfaceHasEachPortUnderItsListedName) {
  const CommandResult all = runLine(allInterfacesRead());
  ASSERT_EQ(all.status, 0) << all.output;
  for (const std::string device : {"en0", "en1", "en2"}) {
    SCOPED_TRACE(device);
    const std::optional<std::string_view> block = interfaceBlock(device, all.output);
    ASSERT_TRUE(block.has_value()) << all.output;
    const CommandResult alone = runLine(interfaceRead(device));
    EXPECT_EQ(interfaceValue("ether", *block), interfaceValue("ether", alone.output));
    EXPECT_EQ(interfaceValue("inet", *block), interfaceValue("inet", alone.output));
    EXPECT_EQ(isLinkActive(*block), isLinkActive(alone.output));
  }
  EXPECT_TRUE(interfaceBlock("lo", all.output).has_value()) << all.output;
  std::set<std::string_view> names;
  for (const InterfaceBlock& block : splitInterfaceBlocks(all.output)) {
    EXPECT_TRUE(names.insert(block.name).second) << "twice: " << block.name;
  }
}

TEST_F(SandboxTools, RouteLookupNamesTheDefaultRouteInterfaceUntilThereIsNone) {
  EXPECT_EQ(defaultRouteInterface(runLine(routeLookup()).output), "en0");

  ASSERT_EQ(ip({"route", "replace", "default", "via", "10.0.1.1", "dev", "en1"}).status, 0);
  EXPECT_EQ(defaultRouteInterface(runLine(routeLookup()).output), "en1");

  ASSERT_EQ(ip({"route", "del", "default"}).status, 0);
  const CommandResult none = runLine(routeLookup());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output, "route: writing to routing socket: not in table\n");
  EXPECT_EQ(defaultRouteInterface(none.output), std::nullopt);

  ASSERT_EQ(ip({"route", "add", "default", "via", "10.0.0.1", "dev", "en0"}).status, 0);
}

TEST_F(SandboxTools, ChangeCommandSetsTheCurrentAddressButNotTheListedOne) {
  const CommandResult change = runLine(changeCommand("en1", "02:aa:bb:cc:dd:01"));
  EXPECT_EQ(change, (CommandResult{0, ""}));
  EXPECT_EQ(interfaceValue("ether", runLine(interfaceRead("en1")).output), "02:aa:bb:cc:dd:01");

  const auto ports = parseHardwarePorts(runLine(portListing()).output);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[1].hardware, "02:4f:52:56:01:01");

  // A link that is down takes a new address too.
  EXPECT_EQ(runLine(changeCommand("en2", "02:aa:bb:cc:dd:02")).status, 0);
  EXPECT_EQ(interfaceValue("ether", runLine(interfaceRead("en2")).output), "02:aa:bb:cc:dd:02");

  ASSERT_EQ(runLine(changeCommand("en1", "02:4f:52:56:01:01")).status, 0);
  ASSERT_EQ(runLine(changeCommand("en2", "02:4f:52:56:01:02")).status, 0);
}

TEST_F(SandboxTools, ChangeCommandFailuresAreOneLineAndLeaveTheAddress) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"en1", "ether", "01:00:5e:00:00:01"},
       "ifconfig: ioctl (SIOCSIFLLADDR): Cannot assign requested address\n"},
      {{"en1", "ether", "00:00:00:00:00:00"},
       "ifconfig: ioctl (SIOCSIFLLADDR): Cannot assign requested address\n"},
      {{"en1", "ether", "02:aa:bb:cc:dd"}, "ifconfig: malformed link-level address\n"},
      {{"en1", "ether", "02-aa-bb-cc-dd-ee"}, "ifconfig: malformed link-level address\n"},
      {{"en9", "ether", "02:aa:bb:cc:dd:ee"}, "ifconfig: interface en9 does not exist\n"},
      {{"en1/", "ether", "02:aa:bb:cc:dd:ee"}, "ifconfig: interface en1/ does not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[2]);
    EXPECT_EQ(runCommand(std::string(kIfconfigPath), c.arguments), (CommandResult{1, c.output}));
  }
  EXPECT_EQ(interfaceValue("ether", runLine(interfaceRead("en1")).output), "02:4f:52:56:01:01");
}

TEST_F(SandboxTools, OtherCommandLinesAreRefusedWithUsage) {
  struct Case {
    std::string path;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {std::string(kNetworksetupPath), {}, 1},
      {std::string(kNetworksetupPath), {"-listallnetworkservices"}, 1},
      {std::string(kIfconfigPath), {}, 1},
      {std::string(kIfconfigPath), {"en1", "ether"}, 1},
      {std::string(kRoutePath), {"-n", "get"}, 64},
      {std::string(kRoutePath), {"-n", "add", "1.1.1.1"}, 64},
  };
  for (const Case& c : cases) {
    const CommandResult result = runCommand(c.path, c.arguments);
    EXPECT_EQ(result.status, c.status) << c.path;
    EXPECT_THAT(result.output, ::testing::ContainsRegex("^[Uu]sage: ")) << c.path;
  }
}

// A port whose kernel name is not en<N>, declared in ports.conf as the
// end-to-end tests declare veth links: it gets the lowest free en<N> as a
// kernel alternative name, every tool answers to it, and it keeps it when it
// goes and comes back; a new port never takes a recorded name.
TEST_F(SandboxTools, APortIsGivenAnEnNameThatLastsAndIsNeverPassedOn) {
  std::ofstream(ORVANE_PORTS_CONF, std::ios::app) << "ethernet enp9s0\nwifi wlp8s0\n";
  const auto plug = [&](const std::string& name, const std::string& address) {
    ASSERT_EQ(
        ip({"link", "add", name, "address", address, "type", "veth", "peer", "name", "q-" + name})
            .status,
        0);
    std::ofstream(std::string("/run/orvane-sandbox/permanent/") + name) << address << "\n";
  };
  const auto deviceOf = [&](const std::string& address) -> std::string {
    for (const MACCore::Port& port : parseHardwarePorts(runLine(portListing()).output)) {
      if (port.hardware == address) return port.device;
    }
    return "";
  };
  plug("enp9s0", "02:4f:52:56:09:00");
  EXPECT_EQ(deviceOf("02:4f:52:56:09:00"), "en4");
  const CommandResult shown = ip({"link", "show", "en4"});
  EXPECT_NE(shown.output.find("enp9s0"), std::string::npos) << shown.output;
  EXPECT_EQ(interfaceValue("ether", runLine(interfaceRead("en4")).output), "02:4f:52:56:09:00");
  EXPECT_EQ(runLine(changeCommand("en4", "02:4f:52:56:09:01")).status, 0);
  EXPECT_EQ(interfaceValue("ether", runLine(interfaceRead("en4")).output), "02:4f:52:56:09:01");

  // Unplugged: a new port takes the next number, not en4.
  ASSERT_EQ(ip({"link", "del", "enp9s0"}).status, 0);
  plug("wlp8s0", "02:4f:52:56:08:00");
  EXPECT_EQ(deviceOf("02:4f:52:56:08:00"), "en5");
  // Plugged back: en4 again.
  plug("enp9s0", "02:4f:52:56:09:00");
  EXPECT_EQ(deviceOf("02:4f:52:56:09:00"), "en4");
  EXPECT_EQ(deviceOf("02:4f:52:56:08:00"), "en5");
  ASSERT_EQ(ip({"link", "del", "enp9s0"}).status, 0);
  ASSERT_EQ(ip({"link", "del", "wlp8s0"}).status, 0);
}

}  // namespace
}  // namespace orvane
