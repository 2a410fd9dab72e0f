// SPDX-License-Identifier: Apache-2.0
#include "records/json_coding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using ::testing::HasSubstr;

NetworkInterface wifi() {
  return {"en0", "Wi-Fi",        true, "a4:83:e7:0b:1c:2d", "02:11:22:33:44:55",
          true,  "192.168.1.23", true};
}

NetworkInterface ethernet() {
  return {"en1",
          "Thunderbolt Ethernet Slot 1",
          false,
          "00:e0:4c:68:01:02",
          "00:e0:4c:68:01:02",
          false,
          std::nullopt,
          false};
}

MACResult result(std::optional<std::string> ipv4) {
  return {"en0", "02:11:22:33:44:55", "02:11:22:33:44:55", true,
          true,  std::move(ipv4),     "Command succeeded"};
}

template <typename T>
std::string encoded(const T& value) {
  auto out = JSONEncoder().encode(value);
  EXPECT_TRUE(out.ok());
  return out.ok() ? out.value() : "";
}

TEST(JSONEncoding, ExactBytes) {
  EXPECT_EQ(encoded(wifi()),
            R"({"id":"en0","name":"Wi-Fi","wifi":true,"hardwareMAC":"a4:83:e7:0b:1c:2d",)"
            R"("currentMAC":"02:11:22:33:44:55","connected":true,"ipv4":"192.168.1.23",)"
            R"("defaultRoute":true})");
  EXPECT_EQ(encoded(ethernet()),
            R"({"id":"en1","name":"Thunderbolt Ethernet Slot 1","wifi":false,)"
            R"("hardwareMAC":"00:e0:4c:68:01:02","currentMAC":"00:e0:4c:68:01:02",)"
            R"("connected":false,"defaultRoute":false})");
  NetworkInterface emptyAddress = ethernet();
  emptyAddress.ipv4 = "";
  EXPECT_THAT(encoded(emptyAddress), HasSubstr(R"("connected":false,"ipv4":"","defaultRoute")"));

  EXPECT_EQ(encoded(std::vector<NetworkInterface>{wifi(), ethernet()}),
            "[" + encoded(wifi()) + "," + encoded(ethernet()) + "]");
  EXPECT_EQ(encoded(std::vector<NetworkInterface>{}), "[]");

  EXPECT_EQ(encoded(result("10.0.0.5")),
            R"({"interface":"en0","expected":"02:11:22:33:44:55","actual":"02:11:22:33:44:55",)"
            R"("verified":true,"connected":true,"ipv4":"10.0.0.5",)"
            R"("commandMessage":"Command succeeded"})");
  MACResult failed = result(std::nullopt);
  failed.actual = "";
  failed.verified = false;
  failed.commandMessage = "ifconfig: \"en0\"\tfailed\n\u00E9";
  EXPECT_EQ(encoded(failed), R"({"interface":"en0","expected":"02:11:22:33:44:55","actual":"",)"
                             R"("verified":false,"connected":true,)"
                             "\"commandMessage\":\"ifconfig: \\\"en0\\\"\\tfailed\\n\u00E9\"}");
}

TEST(JSONEncoding, InvalidUtf8FailsTheWholeDocument) {
  NetworkInterface damaged = ethernet();
  damaged.name = "Ethernet \xFF";
  const auto list = JSONEncoder().encode(std::vector<NetworkInterface>{wifi(), damaged});
  ASSERT_FALSE(list.ok());
  EXPECT_THAT(list.error().reason, HasSubstr("UTF-8"));

  MACResult message = result(std::nullopt);
  message.commandMessage = "exit 1: \xC3";
  EXPECT_FALSE(JSONEncoder().encode(message).ok());
}

TEST(JSONCoding, RoundTrip) {
  NetworkInterface accented = wifi();
  accented.name = "R\u00E9seau \u2028 \"Wi-Fi\" \\ \x01";
  const std::vector<NetworkInterface> list = {accented, ethernet()};
  const auto back = JSONDecoder().decodeInterfaces(encoded(list));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), list);

  for (const auto& r : {result("10.0.0.5"), result(""), result(std::nullopt)}) {
    const auto decoded = JSONDecoder().decodeResult(encoded(r));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), r);
  }
}

struct DecodeCase {
  const char* label;
  std::string json;
  bool succeeds;
  std::optional<std::string> ipv4;  // when it succeeds
};

constexpr const char* kHead =
    R"({"id":"en1","name":"Ethernet","wifi":false,"hardwareMAC":"00:e0:4c:68:01:02",)"
    R"("currentMAC":"00:e0:4c:68:01:02","connected":true)";

TEST(JSONDecoding, StrictKindsRequiredKeysAndOptionalIpv4) {
  const std::string head = kHead;
  const std::vector<DecodeCase> cases = {
      {"ipv4 missing", head + R"(,"defaultRoute":true})", true, std::nullopt},
      {"ipv4 null", head + R"(,"ipv4":null,"defaultRoute":true})", true, std::nullopt},
      {"ipv4 empty", head + R"(,"ipv4":"","defaultRoute":true})", true, ""},
      {"members in another order",
       R"({"defaultRoute":true,"ipv4":"1.2.3.4",)" + head.substr(1) + "}", true, "1.2.3.4"},
      {"extra member ignored", head + R"(,"defaultRoute":true,"vendor":[1,{"a":null}]})", true,
       std::nullopt},
      {"ipv4 a number", head + R"(,"ipv4":17,"defaultRoute":true})", false, std::nullopt},
      {"ipv4 false", head + R"(,"ipv4":false,"defaultRoute":true})", false, std::nullopt},
      {"defaultRoute missing", head + "}", false, std::nullopt},
      {"defaultRoute null", head + R"(,"defaultRoute":null})", false, std::nullopt},
      {"defaultRoute as 1", head + R"(,"defaultRoute":1})", false, std::nullopt},
      {"defaultRoute as text", head + R"(,"defaultRoute":"true"})", false, std::nullopt},
      {"id a number",
       R"({"id":1,"name":"E","wifi":false,"hardwareMAC":"","currentMAC":"","connected":true,)"
       R"("defaultRoute":true})",
       false, std::nullopt},
      {"ID in place of id",
       R"({"ID":"en1","name":"E","wifi":false,"hardwareMAC":"","currentMAC":"",)"
       R"("connected":true,"defaultRoute":true})",
       false, std::nullopt},
      {"array", "[]", false, std::nullopt},
      {"string", R"("en0")", false, std::nullopt},
      {"null", "null", false, std::nullopt},
      {"empty input", "", false, std::nullopt},
      {"truncated", head, false, std::nullopt},
      {"trailing garbage", head + R"(,"defaultRoute":true}x)", false, std::nullopt},
      {"comment", head + R"(,"defaultRoute":true /* c */})", false, std::nullopt},
      {"invalid UTF-8 in a string", head + ",\"ipv4\":\"\xFF\",\"defaultRoute\":true}", false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = JSONDecoder().decodeInterface(c.json);
    ASSERT_EQ(decoded.ok(), c.succeeds) << c.label;
    if (c.succeeds) {
      EXPECT_EQ(decoded.value().ipv4, c.ipv4) << c.label;
      EXPECT_EQ(decoded.value().id, "en1") << c.label;
    } else {
      EXPECT_FALSE(decoded.error().reason.empty()) << c.label;
    }
  }
}

TEST(JSONDecoding, ResultsAndLists) {
  EXPECT_TRUE(
      JSONDecoder()
          .decodeResult(
              R"({"interface":"en0","expected":"a","actual":"b","verified":false,"connected":false,)"
              R"("commandMessage":"m"})")
          .ok());
  EXPECT_FALSE(
      JSONDecoder()
          .decodeResult(
              R"({"interface":"en0","expected":"a","actual":"b","verified":0,"connected":false,)"
              R"("commandMessage":"m"})")
          .ok());

  const std::string good = std::string(kHead) + R"(,"defaultRoute":true})";
  const auto list = JSONDecoder().decodeInterfaces("[" + good + "," + good + "]");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value().size(), 2u);
  for (const std::string& bad : {"[" + good + ",1]", good, std::string("{}"), std::string("[")}) {
    EXPECT_FALSE(JSONDecoder().decodeInterfaces(bad).ok()) << bad;
  }
  EXPECT_TRUE(JSONDecoder().decodeInterfaces("[]").value().empty());
}

}  // namespace
}  // namespace orvane
