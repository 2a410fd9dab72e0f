// SPDX-License-Identifier: Apache-2.0
#include "parsing/default_route.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

struct RouteCase {
  const char* label;
  std::string output;
  std::optional<std::string> interface;
};

TEST(DefaultRouteInterface, LastPieceOfTheFirstInterfaceLine) {
  const std::vector<RouteCase> cases = {
      {"typical answer",
       "   route to: 1.1.1.1\ndestination: default\n       mask: default\n    gateway: "
       "192.168.1.1\n  interface: en0\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n",
       "en0"},
      {"no space after the colon", "interface:en0", "en0"},
      {"tabs around the name", "interface:\ten1\t", "en1"},
      {"value holding a colon", "interface: a:b", "b"},
      {"trailing colon is an empty piece", "interface: en2:", "en2"},
      {"only blanks after the colon", "  interface: \t ", ""},
      {"first line decides, even empty", "interface:  \ninterface: en0\n", ""},
      {"capital letter is not recognised", "Interface: en0\n", std::nullopt},
      {"CR LF line ends", "gateway: 10.0.0.1\r\ninterface: en0\r\n", "en0"},
      {"no-break space trimmed from the name", "interface:\u00A0en3\u00A0", "en3"},
      {"empty text", "", std::nullopt},
      {"failed lookup", "route: writing to routing socket: not in table\n", std::nullopt},
      {"ill-formed bytes", "interface: \xFF\xE2\x80", "\xFF\xE2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(defaultRouteInterface(c.output), c.interface) << c.label;
  }
}

}  // namespace
}  // namespace orvane
