// SPDX-License-Identifier: Apache-2.0
#include "client/report_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::client {
namespace {

using ::testing::HasSubstr;

TEST(InterfaceTable, AlignsColumnsAndSpellsOutFlags) {
  std::vector<NetworkInterface> list{
      {"en0", "Wi-Fi", true, "a4:83:e7:00:00:01", "02:00:00:00:00:01", true, "192.168.1.20", true},
      {"en10", "Thunderbolt Ethernet Slot 1", false, "a4:83:e7:00:00:02", "a4:83:e7:00:00:02",
       false, std::nullopt, false},
  };
  EXPECT_EQ(interfaceTable(list, {{{"a4:83:e7:00:00:01", "Apple, Inc."}}, {}}, 200),
            "DEVICE  PORT                         TYPE      CURRENT ADDRESS             "
            "HARDWARE ADDRESS   LINK  IPV4          ROUTE    VENDOR\n"
            "en0     Wi-Fi                        Wi-Fi     02:00:00:00:00:01 (random)  "
            "a4:83:e7:00:00:01  up    192.168.1.20  default  Apple, Inc.\n"
            "en10    Thunderbolt Ethernet Slot 1  Ethernet  a4:83:e7:00:00:02           "
            "a4:83:e7:00:00:02  down  -             -        -\n");
}

// The sandbox's own addresses, and some adapters', are locally
// administered: only an address in place of the hardware's is random.
TEST(InterfaceTable, MarksOnlyAnAddressInPlaceOfTheHardwaresAsRandom) {
  std::vector<NetworkInterface> list{
      {"en0", "Wi-Fi", true, "02:4f:52:56:01:00", "02:4f:52:56:01:00", true, std::nullopt, true},
      {"en1", "Ethernet", false, "02:4f:52:56:01:01", "06:11:22:33:44:55", true, std::nullopt,
       false},
      {"en2", "Ethernet", false, "02:4f:52:56:01:02", "00:1b:21:00:00:01", true, std::nullopt,
       false},
  };
  const std::string table = interfaceTable(list, {}, 200);
  EXPECT_NE(table.find("en0     Wi-Fi     Wi-Fi     02:4f:52:56:01:00           "),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("06:11:22:33:44:55 (random)"), std::string::npos) << table;
  EXPECT_NE(table.find("00:1b:21:00:00:01           "), std::string::npos) << table;
}

// Piped, the table fits 80 columns; on a terminal, its width. The least
// needed columns go first, the vendor is shortened before it goes, and a
// port name is cut to a few characters last.
TEST(InterfaceTable, FitsTheWidthItIsGiven) {
  std::vector<NetworkInterface> list{
      {"en0", "Wi-Fi", true, "00:1b:21:00:00:01", "06:11:22:33:44:55", true, "192.168.178.23",
       true},
      {"en1", "Ethernet 2", false, "00:1b:21:00:00:02", "00:1b:21:00:00:02", false, std::nullopt,
       false},
  };
  const InterfaceNotes notes{{{"00:1b:21:00:00:01", "Hewlett Packard Enterprise"},
                              {"00:1b:21:00:00:02", "Hewlett Packard Enterprise"}},
                             {{"en0", "wlp2s0"}, {"en1", "enp3s0"}}};
  struct Case {
    std::size_t width;
    std::string header;
  } cases[] = {
      {200,
       "DEVICE  KERNEL  PORT        TYPE      CURRENT ADDRESS             HARDWARE ADDRESS   "
       "LINK  IPV4            ROUTE    VENDOR"},
      {80, "DEVICE  KERNEL  PORT        CURRENT ADDRESS             HARDWARE ADDRESS   LINK"},
      {60, "DEVICE  PORT        CURRENT ADDRESS"},
      {40, "DEVICE  PORT  CURRENT ADDRESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string table = interfaceTable(list, notes, c.width);
    EXPECT_EQ(table.substr(0, table.find('\n')), c.header) << table;
    std::size_t start = 0;
    for (std::size_t end; (end = table.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = table.substr(start, end - start);
      std::size_t characters = 0;
      for (char ch : line) characters += (static_cast<unsigned char>(ch) & 0xc0) != 0x80;
      EXPECT_LE(characters, c.width) << line;
    }
  }
  // The vendor is shortened where that is enough (TYPE, 8 and 2 wide, goes
  // first).
  const std::string wide = interfaceTable(list, notes, 200);
  const std::size_t header = wide.find('\n');
  const std::size_t full = wide.find('\n', header + 1) - header - 1;  // the widest row
  EXPECT_NE(interfaceTable(list, notes, full - 19).find("  Hewlett Packard \u2026\n"),
            std::string::npos)
      << interfaceTable(list, notes, full - 19);
  // At 40 columns even the port names are cut.
  EXPECT_NE(interfaceTable(list, notes, 40).find("Eth\u2026  "), std::string::npos)
      << interfaceTable(list, notes, 40);
  // Without kernel names other than the devices', no KERNEL column.
  EXPECT_EQ(interfaceTable(list, {{}, {{"en0", "en0"}}}, 200).find("KERNEL"), std::string::npos);
}

// A long port name is cut before a column that says something of its own
// goes: at 80 columns the IPv4 address stays.
TEST(InterfaceTable, CutsALongPortNameBeforeDroppingTheIPv4Address) {
  const std::vector<NetworkInterface> list{
      {"en0", "Thunderbolt Ethernet Slot 1", false, "00:1b:21:00:00:01", "00:1b:21:00:00:01", true,
       "192.168.178.23", true},
  };
  const InterfaceNotes notes{{{"00:1b:21:00:00:01", "Hewlett Packard Enterprise"}}, {}};
  const std::string table = interfaceTable(list, notes, 80);
  EXPECT_EQ(
      table,
      "DEVICE  PORT          CURRENT ADDRESS    HARDWARE ADDRESS   LINK  IPV4\n"
      "en0     Thunderbolt\u2026  00:1b:21:00:00:01  00:1b:21:00:00:01  up    192.168.178.23\n");
}

TEST(InterfaceDetails, ShowsEveryFieldOfOneInterface) {
  const NetworkInterface en0{"en0", "Wi-Fi",        true, "00:1b:21:00:00:01", "06:11:22:33:44:55",
                             true,  "192.168.1.20", true};
  EXPECT_EQ(
      interfaceDetails(en0, {{{"00:1b:21:00:00:01", "Intel Corporate"}}, {{"en0", "wlp2s0"}}}),
      "Device:           en0\n"
      "Kernel name:      wlp2s0\n"
      "Port:             Wi-Fi\n"
      "Type:             Wi-Fi\n"
      "Current address:  06:11:22:33:44:55 (random)\n"
      "Hardware address: 00:1b:21:00:00:01\n"
      "Vendor:           Intel Corporate\n"
      "Link:             up\n"
      "IPv4:             192.168.1.20\n"
      "Default route:    yes\n");
}

// The helper's texts stay whole; what was typed goes before them, and the
// ports there are after a device that was not recognised.
TEST(RefusalText, NamesWhatWasTypedAndKeepsTheHelpersText) {
  const std::vector<std::string> ports{"en0", "en1", "en2"};
  struct Case {
    std::string text;
    std::string device;
    std::string address;
    std::optional<std::vector<std::string>> ports;
    std::string expected;
  } cases[] = {
      {"Not a recognized Ethernet or Wi-Fi device", "en9", "02:11:22:33:44:55", ports,
       "en9: Not a recognized Ethernet or Wi-Fi device (ports: en0, en1, en2)"},
      {"Not a recognized Ethernet or Wi-Fi device", "EN1", "", std::vector<std::string>{},
       "EN1: Not a recognized Ethernet or Wi-Fi device (no Ethernet or Wi-Fi ports here; " +
           std::string(kPortsConfiguration) + " can name links as ports)"},
      {"Not a recognized Ethernet or Wi-Fi device", "bridge0", "", std::nullopt,
       "bridge0: Not a recognized Ethernet or Wi-Fi device"},
      {"Invalid unicast MAC address", "en1", "zz", std::nullopt,
       "zz: Invalid unicast MAC address (six pairs of hexadecimal digits joined by \":\", for "
       "example 02:11:22:33:44:55)"},
      {"Invalid unicast MAC address", "en1", "01:00:5E:00:00:01", std::nullopt,
       "01:00:5E:00:00:01: Invalid unicast MAC address (a group address: the first byte is odd)"},
      {"Invalid unicast MAC address", "en1", "00:00:00:00:00:00", std::nullopt,
       "00:00:00:00:00:00: Invalid unicast MAC address (not an address a port can use)"},
      {"Invalid unicast MAC address", "en1", "", std::nullopt, "en1: Invalid unicast MAC address"},
      {"Interface does not exist", "en7", "02:11:22:33:44:55", std::nullopt,
       "en7: Interface does not exist"},
      {"** Error: could not be read.\n", "en1", "", ports, "** Error: could not be read.\n"},
      // Each authorization refusal says what to do, after the port.
      {"Not authorized to change hardware addresses", "en1", "", ports,
       "en1: Not authorized to change hardware addresses (the system's polkit rules do not "
       "allow this user; ask an administrator, or run it as root)"},
      {"Authentication is required to change hardware addresses", "en1", "", ports,
       "en1: Authentication is required to change hardware addresses (run it in a desktop "
       "session, whose authentication agent asks for the password, or at a terminal, where "
       "orvanectl asks; or as root)"},
      {"No authorization service answered; only root may change hardware addresses", "en1", "",
       ports,
       "en1: No authorization service answered; only root may change hardware addresses (polkit "
       "does not answer on the system bus: start polkit (systemctl start polkit), or run it as "
       "root)"},
      {"The authorization was not given in time", "en1", "", ports,
       "en1: The authorization was not given in time (the password was not given in time; try "
       "again, or run it as root)"},
      {"Not a recognized Ethernet or Wi-Fi device", std::string(100000, 'x'), "", std::nullopt,
       std::string(39, 'x') + "\u2026: Not a recognized Ethernet or Wi-Fi device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(refusalText(c.text, c.device, c.address, c.ports), c.expected);
  }
}

TEST(Shortened, CutsWholeCharactersAndMarksTheCut) {
  EXPECT_EQ(shortened("en0"), "en0");
  EXPECT_EQ(shortened(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(shortened(std::string(41, 'a')), std::string(39, 'a') + "\u2026");
  EXPECT_EQ(shortened("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\u2026");
}

TEST(DryRunJSON, IsAHalfResultRecordOnOneLine) {
  EXPECT_EQ(dryRunJSON("en\"1\\", "02:11:22:33:44:55"),
            "{\"interface\":\"en\\\"1\\\\\",\"expected\":\"02:11:22:33:44:55\"}\n");
}

TEST(InterfaceTable, KeepsTerminalControlsOutAndCountsCharactersNotBytes) {
  std::vector<NetworkInterface> list{
      {"en0", "\x1b[2JEvil\xc2\x9b", false, "", "", false, std::nullopt, false},
      {"en1", "Caf\xc3\xa9", false, "", "", false, std::nullopt, false},
  };
  std::string table = interfaceTable(list, {}, 200);
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_NE(table.find("\\x1b[2JEvil\\u009b"), std::string::npos) << table;
  // "Café" is 4 characters wide, padded like any 4-letter name to the width
  // of the escaped name above (17) and two spaces.
  EXPECT_NE(table.find("Caf\xc3\xa9" + std::string(15, ' ') + "Ethernet"), std::string::npos)
      << table;
}

// What reaches a terminal: controls that could move the cursor, retitle the
// window, reorder the text shown (bidirectional controls) or hide it are shown
// as escapes; everything else, line breaks of multi-line texts included,
// stays as it is.
TEST(Printable, ShowsControlsEscaped) {
  struct Case {
    const char* name;
    std::string text;
    std::string single;  // printable
    std::string lines;   // printableLines
  } cases[] = {
      {"plain and accented", "Caf\xc3\xa9 \\ 10/100", "Caf\xc3\xa9 \\ 10/100",
       "Caf\xc3\xa9 \\ 10/100"},
      {"C0, DEL", std::string("a\x1b[2J\x07\x7f\0b", 9), "a\\x1b[2J\\x07\\x7f\\x00b",
       "a\\x1b[2J\\x07\\x7f\\x00b"},
      {"line breaks", "one\ntwo\tthree\r", "one\\x0atwo\\x09three\\x0d", "one\ntwo\tthree\\x0d"},
      {"C1 (CSI, NEL)",
       "\xc2\x9b"
       "2J\xc2\x85",
       "\\u009b2J\\u0085", "\\u009b2J\\u0085"},
      {"bidirectional controls",
       "\xe2\x80\xae\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
       "\\u202e\\u202a\\u2066\\u2069\\u200e\\u200f\\u061c",
       "\\u202e\\u202a\\u2066\\u2069\\u200e\\u200f\\u061c"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029",
       "\\u2028\\u2029"},
      {"bytes that are not UTF-8", "a\xff\xe2\x80z", "a\\xff\\xe2\\x80z", "a\\xff\\xe2\\x80z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.text), c.single);
    EXPECT_EQ(printableLines(c.text), c.lines);
  }
}

TEST(InterfaceTable, SaysSoWhenThereAreNoInterfaces) {
  EXPECT_EQ(interfaceTable({}), noPortsText());
  EXPECT_THAT(noPortsText(), HasSubstr("No Ethernet or Wi-Fi interfaces found.\n"));
  EXPECT_THAT(noPortsText(), HasSubstr(kPortsConfiguration));
}

TEST(ResultText, SaysWhetherTheChangeTookEffect) {
  MACResult verified{"en0", "02:11:22:33:44:55", "02:11:22:33:44:55",  true,
                     true,  "10.0.0.2",          "ifconfig status 0: "};
  EXPECT_EQ(resultText(verified),
            "en0: the address is now 02:11:22:33:44:55 (verified).\n"
            "Link: up; IPv4 10.0.0.2.\n"
            "Change command: ifconfig status 0\n");

  MACResult failed{"en1",
                   "02:11:22:33:44:55",
                   "",
                   false,
                   false,
                   std::nullopt,
                   "ifconfig status 1: ifconfig: ioctl (SIOCAIFADDR): permission denied"};
  EXPECT_EQ(resultText(failed),
            "en1: asked for 02:11:22:33:44:55, but the interface shows no address afterwards "
            "(not verified).\n"
            "Link: down; no IPv4 address.\n"
            "Change command: ifconfig status 1: ifconfig: ioctl (SIOCAIFADDR): permission "
            "denied\n");

  MACResult other{"en2", "02:11:22:33:44:55", "a4:83:e7:00:00:02",  false,
                  true,  std::nullopt,        "ifconfig status 0: "};
  EXPECT_NE(resultText(other).find("but the interface shows a4:83:e7:00:00:02 (not verified)"),
            std::string::npos);
}

}  // namespace
}  // namespace orvane::client
