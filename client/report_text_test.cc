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
  EXPECT_NE(table.find("?[2JEvil?"), std::string::npos);
  // "Café" is 4 characters wide, padded like any 4-letter name.
  EXPECT_NE(table.find("Caf\xc3\xa9       Ethernet"), std::string::npos);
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
