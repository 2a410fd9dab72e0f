// SPDX-License-Identifier: Apache-2.0
#include "client/network_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/network_manager_answers.h"

namespace orvane::client {
namespace {

TEST(ReadDeviceShow, ReadsStateAndConnectionWhateverTheWordsLanguage) {
  struct Case {
    const char* output;
    int state;
    const char* uuid;
    const char* name;
    bool managed;
    bool connected;
  };
  const Case cases[] = {
      {"GENERAL.STATE:100 (connected)\nGENERAL.CON-UUID:6b1c\nGENERAL.CONNECTION:Wired\n", 100,
       "6b1c", "Wired", true, true},
      {"GENERAL.STATE:100 (verbunden)\nGENERAL.CON-UUID:6b1c\nGENERAL.CONNECTION:Büro: LAN\n", 100,
       "6b1c", "Büro: LAN", true, true},
      // Getting an address: a DHCP client is already talking.
      {"GENERAL.STATE:70 (connecting (getting IP configuration))\nGENERAL.CON-UUID:6b1c\n"
       "GENERAL.CONNECTION:Wired\n",
       70, "6b1c", "Wired", true, true},
      {"GENERAL.STATE:30 (disconnected)\nGENERAL.CON-UUID:\nGENERAL.CONNECTION:\n", 30, "", "",
       true, false},
      {"GENERAL.STATE:10 (unmanaged)\nGENERAL.CON-UUID:--\nGENERAL.CONNECTION:--\n", 10, "", "",
       false, false},
      // nmcli's own warnings around the fields.
      {"Warning: nmcli (1.42.4) and NetworkManager (1.44.0) versions don't match.\n"
       "GENERAL.STATE:100 (connected)\r\nGENERAL.CON-UUID:6b1c\r\nGENERAL.CONNECTION:Wired\r\n",
       100, "6b1c", "Wired", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Result<ManagedDevice> device = readDeviceShow(c.output);
    ASSERT_TRUE(device.ok()) << device.error().reason;
    EXPECT_EQ(device.value().state, c.state);
    EXPECT_EQ(device.value().connectionUuid, c.uuid);
    EXPECT_EQ(device.value().connectionName, c.name);
    EXPECT_EQ(device.value().managed(), c.managed);
    EXPECT_EQ(device.value().connected(), c.connected);
  }
}

// nmcli -e no prints a connection's name as it is, and the name is chosen by
// whoever made the profile (any user NetworkManager lets): a newline in it
// writes a line of its own. nmcli prints a connection's name before its
// uuid, type and settings, so neither the first nor the last of two lines
// can be trusted: an answer that names a field twice is not read at all.
TEST(NetworkManagerAnswers, RefuseAFieldThatAppearsTwice) {
  const char* const devices[] = {
      "GENERAL.STATE:100 (connected)\nGENERAL.CONNECTION:x\nGENERAL.CON-UUID:other\n"
      "GENERAL.CON-UUID:6b1c\n",
      "GENERAL.STATE:100 (connected)\nGENERAL.CON-UUID:6b1c\nGENERAL.CONNECTION:x\n"
      "GENERAL.CON-UUID:other\n",
      "GENERAL.STATE:100 (connected)\nGENERAL.CONNECTION:x\nGENERAL.STATE:30 (disconnected)\n"
      "GENERAL.CON-UUID:6b1c\n",
  };
  for (const char* output : devices) EXPECT_FALSE(readDeviceShow(output).ok()) << output;
  const char* const profiles[] = {
      // Passes for a Wi-Fi profile that sets its own address: the change
      // would be made without the reconnection asked for.
      "connection.id:Wired\nconnection.type:802-11-wireless\n"
      "802-11-wireless.cloned-mac-address:stable\nconnection.type:802-3-ethernet\n"
      "802-3-ethernet.cloned-mac-address:\n",
      // Hides the profile's own random address, which the reconnection
      // would then put back over the change.
      "connection.id:Wired\n802-3-ethernet.cloned-mac-address:preserve\n"
      "connection.type:802-3-ethernet\n802-3-ethernet.cloned-mac-address:random\n",
  };
  for (const char* output : profiles) EXPECT_FALSE(readProfileShow(output).ok()) << output;
}

TEST(ReadDeviceShow, RefusesAnAnswerWithoutAReadableState) {
  for (const char* output : {"", "Error: Device 'enp9s0' not found.\n", "GENERAL.STATE:connected\n",
                             "GENERAL.STATE:100x\n", "GENERAL.STATE:\n"}) {
    EXPECT_FALSE(readDeviceShow(output).ok()) << output;
  }
}

TEST(OverridingSetting, OnlyPreserveAndUnsetKeepTheAddress) {
  struct Case {
    const char* output;
    const char* setting;  // nullptr: keeps the address
    const char* value;
  };
  const Case cases[] = {
      {"connection.id:Wired\nconnection.type:802-3-ethernet\n"
       "802-3-ethernet.cloned-mac-address:\n",
       nullptr, ""},
      {"connection.id:Wired\nconnection.type:802-3-ethernet\n"
       "802-3-ethernet.cloned-mac-address:--\n",
       nullptr, ""},
      {"connection.id:Wired\nconnection.type:802-3-ethernet\n"
       "802-3-ethernet.cloned-mac-address:preserve\n",
       nullptr, ""},
      {"connection.id:Wired\nconnection.type:802-3-ethernet\n"
       "802-3-ethernet.cloned-mac-address:random\n",
       "802-3-ethernet.cloned-mac-address", "random"},
      {"connection.id:Wired\nconnection.type:802-3-ethernet\n"
       "802-3-ethernet.cloned-mac-address:stable\n",
       "802-3-ethernet.cloned-mac-address", "stable"},
      {"connection.id:Wired\nconnection.type:802-3-ethernet\n"
       "802-3-ethernet.cloned-mac-address:permanent\n",
       "802-3-ethernet.cloned-mac-address", "permanent"},
      {"connection.id:Wired\nconnection.type:802-3-ethernet\n"
       "802-3-ethernet.cloned-mac-address:02:11:22:33:44:55\n",
       "802-3-ethernet.cloned-mac-address", "02:11:22:33:44:55"},
      // A Wi-Fi profile's own setting counts, whatever its wired one says.
      {"connection.id:Home\nconnection.type:802-11-wireless\n"
       "802-3-ethernet.cloned-mac-address:random\n802-11-wireless.cloned-mac-address:preserve\n",
       nullptr, ""},
      {"connection.id:Home\nconnection.type:802-11-wireless\n"
       "802-11-wireless.cloned-mac-address:stable\n",
       "802-11-wireless.cloned-mac-address", "stable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Result<Profile> profile = readProfileShow(c.output);
    ASSERT_TRUE(profile.ok()) << profile.error().reason;
    const auto overriding = overridingSetting(profile.value());
    if (c.setting == nullptr) {
      EXPECT_FALSE(overriding.has_value());
    } else {
      ASSERT_TRUE(overriding.has_value());
      EXPECT_EQ(overriding->setting, c.setting);
      EXPECT_EQ(overriding->value, c.value);
    }
  }
  EXPECT_FALSE(readProfileShow("Error: no such connection profile.\n").ok());
}

// nmcli played by a table: arguments joined by spaces -> outcome; every
// call is recorded.
struct FakeNmcli {
  std::map<std::string, NmcliOutcome> answers;
  std::vector<std::string> calls;

  NmcliRunner runner() {
    return [this](const std::vector<std::string>& arguments) {
      std::string line;
      for (const std::string& a : arguments) line += (line.empty() ? "" : " ") + a;
      calls.push_back(line);
      const auto found = answers.find(line);
      return found == answers.end() ? NmcliOutcome{10, "", "Error: not in the table"}
                                    : found->second;
    };
  }
};

constexpr const char* kDeviceShow =
    "-t -e no -f GENERAL.STATE,GENERAL.CON-UUID,GENERAL.CONNECTION device show enp3s0";
constexpr const char* kProfileShow =
    "-t -e no -f connection.id,connection.type,802-3-ethernet.cloned-mac-address,"
    "802-11-wireless.cloned-mac-address connection show uuid 6b1c";
constexpr const char* kDown = "-w 30 device disconnect enp3s0";
constexpr const char* kUp = "-w 30 connection up uuid 6b1c ifname enp3s0";

FakeNmcli connectedWith(const char* cloned) {
  FakeNmcli nmcli;
  nmcli.answers[kDeviceShow] = {
      0, "GENERAL.STATE:100 (connected)\nGENERAL.CON-UUID:6b1c\nGENERAL.CONNECTION:Wired\n", ""};
  nmcli.answers[kProfileShow] = {0,
                                 std::string("connection.id:Wired\nconnection.type:802-3-ethernet\n"
                                             "802-3-ethernet.cloned-mac-address:") +
                                     cloned + "\n",
                                 ""};
  nmcli.answers[kDown] = {0, "Device 'enp3s0' successfully disconnected.\n", ""};
  nmcli.answers[kUp] = {0, "Connection successfully activated\n", ""};
  return nmcli;
}

TEST(Reconnect, TakesTheConnectionDownBeforeAndUpAfterTheChange) {
  FakeNmcli nmcli = connectedWith("preserve");
  const PortConnection port = prepareForChange(nmcli.runner(), "en1", "enp3s0", true);
  EXPECT_EQ(port.state, PortConnection::State::deactivated);
  EXPECT_EQ(nmcli.calls, (std::vector<std::string>{kDeviceShow, kProfileShow, kDown}));
  const auto notes = finishAfterChange(nmcli.runner(), port, true, true);
  EXPECT_EQ(nmcli.calls.back(), kUp);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].warning);
  EXPECT_NE(notes[0].text.find("en1 (enp3s0): NetworkManager connected 'Wired' again"),
            std::string::npos)
      << notes[0].text;
}

// A refused or unverified change still gets its connection back.
TEST(Reconnect, BringsTheConnectionBackWhenTheChangeFailed) {
  FakeNmcli nmcli = connectedWith("");
  const PortConnection port = prepareForChange(nmcli.runner(), "en1", "enp3s0", true);
  const auto notes = finishAfterChange(nmcli.runner(), port, false, false);
  EXPECT_EQ(nmcli.calls.back(), kUp);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text.find("first packet"), std::string::npos);
}

TEST(Reconnect, SaysWhatTheNetworkSeesWhenNotReconnecting) {
  struct Case {
    const char* name;
    FakeNmcli nmcli;
    bool reconnect;
    PortConnection::State state;
    bool warning;
    const char* words;
  };
  FakeNmcli unmanaged;
  unmanaged.answers[kDeviceShow] = {0, "GENERAL.STATE:10 (unmanaged)\n", ""};
  FakeNmcli notRunning;
  notRunning.answers[kDeviceShow] = {8, "", "Error: NetworkManager is not running.\n"};
  FakeNmcli downRefused = connectedWith("");
  downRefused.answers[kDown] = {1, "", "Error: Not authorized to control networking.\n"};
  FakeNmcli profileUnreadable = connectedWith("");
  profileUnreadable.answers.erase(kProfileShow);
  Case cases[] = {
      {"unmanaged", unmanaged, true, PortConnection::State::unmanaged, false,
       "lease it holds is still the old address's"},
      {"NetworkManager not running", notRunning, true, PortConnection::State::unmanaged, false,
       "lease it holds is still the old address's"},
      {"--no-reconnect", connectedWith("preserve"), false, PortConnection::State::declined, false,
       "not reconnected (--no-reconnect): the network keeps the old address's lease until "
       "NetworkManager activates 'Wired' again (nmcli connection up uuid 6b1c ifname enp3s0)"},
      {"a profile with an address of its own", connectedWith("stable"), true,
       PortConnection::State::profileOverrides, true,
       "NetworkManager's profile 'Wired' sets 802-3-ethernet.cloned-mac-address to stable"},
      {"down refused", downRefused, true, PortConnection::State::deactivationFailed, true,
       "did not take 'Wired' down (Error: Not authorized to control networking.)"},
      {"profile unreadable", profileUnreadable, true, PortConnection::State::deactivationFailed,
       true, "its profile could not be read"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PortConnection port = prepareForChange(c.nmcli.runner(), "en1", "enp3s0", c.reconnect);
    EXPECT_EQ(port.state, c.state);
    const auto notes = finishAfterChange(c.nmcli.runner(), port, true, true);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].warning, c.warning);
    EXPECT_NE(notes[0].text.find(c.words), std::string::npos) << notes[0].text;
    // Only a refused attempt took it down; nothing brings it up.
    for (const std::string& call : c.nmcli.calls) {
      if (call == kDown) {
        EXPECT_EQ(c.state, PortConnection::State::deactivationFailed);
      }
      EXPECT_NE(call, kUp);
    }
  }
}

TEST(Reconnect, WarnsOfAProfileEvenWhenNotReconnecting) {
  FakeNmcli nmcli = connectedWith("random");
  const PortConnection port = prepareForChange(nmcli.runner(), "en1", "enp3s0", false);
  EXPECT_EQ(port.state, PortConnection::State::profileOverrides);
  const auto notes = finishAfterChange(nmcli.runner(), port, true, true);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].text.find("set the profile to preserve (nmcli connection modify uuid 6b1c "
                               "802-3-ethernet.cloned-mac-address preserve)"),
            std::string::npos)
      << notes[0].text;
  EXPECT_NE(notes[0].text.find("make the change through the profile"), std::string::npos);
}

TEST(Reconnect, SaysNothingOfAPortThatIsNotConnected) {
  FakeNmcli nmcli;
  nmcli.answers[kDeviceShow] = {0, "GENERAL.STATE:30 (disconnected)\nGENERAL.CON-UUID:\n", ""};
  const PortConnection port = prepareForChange(nmcli.runner(), "en1", "enp3s0", true);
  EXPECT_EQ(port.state, PortConnection::State::notConnected);
  EXPECT_TRUE(finishAfterChange(nmcli.runner(), port, true, true).empty());
  EXPECT_EQ(nmcli.calls.size(), 1u);
}

}  // namespace
}  // namespace orvane::client
