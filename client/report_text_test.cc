#include "client/report_text.h"

#include <gtest/gtest.h>

namespace orvane::client {
namespace {

TEST(InterfaceTable, AlignsColumnsAndSpellsOutFlags) {
  std::vector<NetworkInterface> list{
      {"en0", "Wi-Fi", true, "a4:83:e7:00:00:01", "02:00:00:00:00:01", true, "192.168.1.20", true},
      {"en10", "Thunderbolt Ethernet Slot 1", false, "a4:83:e7:00:00:02", "a4:83:e7:00:00:02",
       false, std::nullopt, false},
  };
  EXPECT_EQ(interfaceTable(list, {{"a4:83:e7:00:00:01", "Apple, Inc."}}),
            "DEVICE  PORT                         TYPE      CURRENT ADDRESS             "
            "HARDWARE ADDRESS   LINK  IPV4          DEFAULT ROUTE  VENDOR\n"
            "en0     Wi-Fi                        Wi-Fi     02:00:00:00:00:01 (random)  "
            "a4:83:e7:00:00:01  up    192.168.1.20  yes            Apple, Inc.\n"
            "en10    Thunderbolt Ethernet Slot 1  Ethernet  a4:83:e7:00:00:02           "
            "a4:83:e7:00:00:02  down  -             no             -\n");
}

TEST(InterfaceTable, KeepsTerminalControlsOutAndCountsCharactersNotBytes) {
  std::vector<NetworkInterface> list{
      {"en0", "\x1b[2JEvil\xc2\x9b", false, "", "", false, std::nullopt, false},
      {"en1", "Caf\xc3\xa9", false, "", "", false, std::nullopt, false},
  };
  std::string table = interfaceTable(list);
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
  EXPECT_EQ(interfaceTable({}), "No Ethernet or Wi-Fi interfaces found.\n");
}

TEST(ResultText, SaysWhetherTheChangeTookEffect) {
  MACResult verified{"en0", "02:11:22:33:44:55", "02:11:22:33:44:55",  true,
                     true,  "10.0.0.2",          "ifconfig status 0: "};
  EXPECT_EQ(resultText(verified),
            "en0: the address is now 02:11:22:33:44:55 (verified).\n"
            "Link: up; IPv4 10.0.0.2.\n"
            "Change command: ifconfig status 0: \n");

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
