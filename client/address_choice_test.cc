// SPDX-License-Identifier: Apache-2.0
#include "client/address_choice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <set>

#include "client/address_resolver.h"
#include "core/mac_address.h"

namespace orvane::client {
namespace {

using ::testing::HasSubstr;
using Form = AddressRequest::Form;

// Hands out the given draws in order, then fails.
RandomSource scriptedRandom(std::deque<MACBytes> draws) {
  return [draws = std::move(draws)](std::span<std::uint8_t> out) mutable {
    if (draws.empty() || out.size() != 6) return false;
    std::copy(draws.front().begin(), draws.front().end(), out.begin());
    draws.pop_front();
    return true;
  };
}

const std::string kSecret(32, 'k');
SecretSource fixedSecret() {
  return [] { return Result<std::string>(kSecret); };
}

NetworkInterface port(std::string id, std::string hardwareMAC) {
  NetworkInterface p;
  p.id = std::move(id);
  p.hardwareMAC = std::move(hardwareMAC);
  p.currentMAC = p.hardwareMAC;
  return p;
}

TEST(AddressChoice, EachFormFromItsSources) {
  const MACBytes zeros{};
  struct Case {
    const char* what;
    Form form;
    std::string hardwareMAC;
    std::deque<MACBytes> draws;
    std::string address;  // empty: refused
    std::string refusal;
  } cases[] = {
      {"random: the group bit cleared, the local bit set",
       Form::random,
       "00:1b:21:0a:0b:0c",
       {{0x01, 0x11, 0x22, 0x33, 0x44, 0x55}},
       "02:11:22:33:44:55",
       ""},
      {"random: a draw the helper would refuse is drawn again",
       Form::random,
       "00:1b:21:0a:0b:0c",
       {zeros, {0xfd, 0, 0, 0, 0, 1}},
       "fe:00:00:00:00:01",
       ""},
      {"random: a failing source refuses",
       Form::random,
       "00:1b:21:0a:0b:0c",
       {},
       "",
       "random source failed"},
      {"random: a source stuck on a refused address gives up",
       Form::random,
       "00:1b:21:0a:0b:0c",
       {zeros, zeros, zeros, zeros, zeros, zeros, zeros, zeros, zeros},
       "",
       "no usable address"},
      {"keeping the vendor: its three bytes, then three drawn",
       Form::randomKeepingVendor,
       "00:1B:21:0a:0b:0c",
       {{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
       "00:1b:21:dd:ee:ff",
       ""},
      {"keeping the vendor: an all-zero address is drawn again",
       Form::randomKeepingVendor,
       "00:00:00:0a:0b:0c",
       {zeros, {0, 0, 0, 0, 0, 7}},
       "00:00:00:00:00:07",
       ""},
      {"keeping the vendor of a locally administered address is refused",
       Form::randomKeepingVendor,
       "02:4f:52:56:01:01",
       {{1, 2, 3, 4, 5, 6}},
       "",
       "is locally administered"},
      {"reset: the hardware address",
       Form::reset,
       "00:1b:21:0a:0b:0c",
       {},
       "00:1b:21:0a:0b:0c",
       ""},
      {"reset: a hardware address the helper would refuse",
       Form::reset,
       "01:00:5e:00:00:01",
       {},
       "",
       "no usable hardware address"},
      {"stable: needs no random draw",
       Form::stable,
       "00:1b:21:0a:0b:0c",
       {},
       "26:69:fc:b1:5a:4d",
       ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddressRequest request{c.form, "", ""};
    auto chosen = chooseAddress(request, port("en1", c.hardwareMAC), {}, scriptedRandom(c.draws),
                                fixedSecret());
    if (c.address.empty()) {
      ASSERT_FALSE(chosen.ok());
      EXPECT_THAT(chosen.error().reason, HasSubstr(c.refusal));
    } else {
      ASSERT_TRUE(chosen.ok()) << chosen.error().reason;
      EXPECT_EQ(chosen.value(), c.address);
      EXPECT_TRUE(isValidUnicastMAC(c.address));
    }
  }
}

TEST(AddressChoice, AGivenAddressGoesAsTypedAndTheWordsNameTheirForms) {
  bool secretAsked = false;
  SecretSource secret = [&] {
    secretAsked = true;
    return Result<std::string>(kSecret);
  };
  auto chosen = chooseAddress({Form::given, "02:AA:bb:cc:dd:01 ", ""}, port("en1", ""), {},
                              scriptedRandom({}), secret);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen.value(), "02:AA:bb:cc:dd:01 ") << "the helper judges it";
  EXPECT_TRUE(chooseAddress({Form::random, "", ""}, port("en1", "00:1b:21:0a:0b:0c"), {},
                            scriptedRandom({{1, 2, 3, 4, 5, 6}}), secret));
  EXPECT_FALSE(secretAsked) << "only the stable form reads the secret";

  EXPECT_EQ(addressForm("random"), Form::random);
  EXPECT_EQ(addressForm("reset"), Form::reset);
  EXPECT_EQ(addressForm("stable"), Form::stable);
  EXPECT_EQ(addressForm("Random"), Form::given);
  EXPECT_EQ(addressForm("02:11:22:33:44:55"), Form::given);
}

TEST(AddressChoice, StableAddressesDifferByEachInputAndRepeatForTheSame) {
  const std::string base = stableAddress(kSecret, "en1", "00:1b:21:0a:0b:0c", "");
  EXPECT_EQ(stableAddress(kSecret, "en1", "00:1b:21:0a:0b:0c", ""), base);
  EXPECT_TRUE(isLocallyAdministeredMAC(base));
  std::set<std::string> seen{base};
  seen.insert(stableAddress(kSecret, "en2", "00:1b:21:0a:0b:0c", ""));
  seen.insert(stableAddress(kSecret, "en1", "00:1b:21:0a:0b:0d", ""));
  seen.insert(stableAddress(kSecret, "en1", "00:1b:21:0a:0b:0c", "home"));
  seen.insert(stableAddress(std::string(32, 'x'), "en1", "00:1b:21:0a:0b:0c", ""));
  // The fields are kept apart: moving text between them is another address.
  seen.insert(stableAddress(kSecret, "en1h", "00:1b:21:0a:0b:0c", "ome"));
  seen.insert(stableAddress(kSecret, "en1", "00:1b:21:0a:0b:0chome", ""));
  EXPECT_EQ(seen.size(), 7u);

  auto failing = [] { return Result<std::string>(Failure{"no secret"}); };
  auto chosen =
      chooseAddress({Form::stable, "", ""}, port("en1", "00:1b:21:0a:0b:0c"), {}, {}, failing);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().reason, "no secret");
}

// Without a permanent address the hardware address discovery shows is the
// current one: reset has nothing to go back to, and a stable address keyed
// on it would move with every change. It is keyed on the kernel name.
TEST(AddressChoice, APortWithoutAPermanentAddressIsRefusedResetAndKeyedOnItsKernelName) {
  const PortIdentity none{false, "enp3s0"};
  auto reset = chooseAddress({Form::reset, "", ""}, port("en1", "02:11:22:33:44:55"), none,
                             scriptedRandom({}), fixedSecret());
  ASSERT_FALSE(reset.ok());
  EXPECT_THAT(reset.error().reason, HasSubstr("no permanent hardware address"));

  const auto stable = [&](const std::string& current, const PortIdentity& identity) {
    auto chosen = chooseAddress({Form::stable, "", "home"}, port("en1", current), identity,
                                scriptedRandom({}), fixedSecret());
    EXPECT_TRUE(chosen.ok()) << chosen.error().reason;
    return chosen.ok() ? chosen.value() : "";
  };
  const std::string first = stable("02:11:22:33:44:55", none);
  EXPECT_EQ(stable(first, none), first) << "the address it gave does not move it";
  EXPECT_NE(stable(first, {false, "enp4s0"}), first);
  EXPECT_NE(stable("02:11:22:33:44:55", {}), first) << "a permanent address is another key";
  EXPECT_EQ(stableKey(port("en1", "00:1B:21:0A:0B:0C"), {}), "00:1b:21:0a:0b:0c");
  EXPECT_EQ(stableKey(port("en1", "00:1b:21:0a:0b:0c"), none), "kernel name enp3s0");
  EXPECT_EQ(stableKey(port("en1", "00:1b:21:0a:0b:0c"), {false, ""}), "kernel name en1");
}

TEST(AddressResolver, TheFormsThatNeedTheHardwareAddressLookTheDeviceUp) {
  const std::string listing =
      R"([{"id":"en0","name":"Wi-Fi","wifi":true,"hardwareMAC":"00:1b:21:00:00:01",)"
      R"("currentMAC":"02:aa:00:00:00:01","connected":true,"defaultRoute":true}])";
  int discoveries = 0;
  auto discover = [&](ClientOutcome answer) {
    return [&discoveries, answer] {
      ++discoveries;
      return answer;
    };
  };
  auto random = scriptedRandom({{1, 2, 3, 4, 5, 6}});

  auto reset =
      resolveAddress({Form::reset, "", ""}, "en0", discover(ReplyData{listing}), {}, random, {});
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset.value(), "00:1b:21:00:00:01");
  auto unlisted =
      resolveAddress({Form::reset, "", ""}, "EN0", discover(ReplyData{listing}), {}, random, {});
  ASSERT_FALSE(unlisted);
  ASSERT_NE(unlisted.error().refusal(), nullptr);
  EXPECT_EQ(unlisted.error().refusal()->text, "Not a recognized Ethernet or Wi-Fi device");
  auto helperRefused = resolveAddress({Form::stable, "", ""}, "en0",
                                      discover(ReplyError{"listing failed"}), {}, random, {});
  ASSERT_FALSE(helperRefused);
  ASSERT_NE(helperRefused.error().refusal(), nullptr);
  EXPECT_EQ(helperRefused.error().refusal()->text, "listing failed");
  auto unreadable =
      resolveAddress({Form::reset, "", ""}, "en0", discover(ReplyData{"{}"}), {}, random, {});
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().unreadableListing(), nullptr);
  auto gone =
      resolveAddress({Form::reset, "", ""}, "en0",
                     discover(ClientError{ClientError::Kind::noHelper, ""}), {}, random, {});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().noAnswer(), nullptr);
  EXPECT_EQ(discoveries, 5);

  auto given = resolveAddress({Form::given, "02:11:22:33:44:55", ""}, "en0",
                              discover(ReplyData{listing}), {}, random, {});
  auto drawn =
      resolveAddress({Form::random, "", ""}, "en0", discover(ReplyData{listing}), {}, random, {});
  ASSERT_TRUE(given);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(given.value(), "02:11:22:33:44:55");
  EXPECT_EQ(drawn.value(), "02:02:03:04:05:06");
  EXPECT_EQ(discoveries, 5) << "a given or random address needs no discovery";

  // The kernel is asked of the port discovery found, by its listed name.
  std::vector<std::string> identified;
  auto noPermanentAddress = [&](const std::string& device) {
    identified.push_back(device);
    return PortIdentity{false, "wlp2s0"};
  };
  auto refused = resolveAddress({Form::reset, "", ""}, "en0", discover(ReplyData{listing}),
                                noPermanentAddress, random, {});
  EXPECT_EQ(identified, std::vector<std::string>{"en0"});
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().refusal(), nullptr);
  EXPECT_THAT(refused.error().refusal()->text, HasSubstr("no permanent hardware address"));
}

}  // namespace
}  // namespace orvane::client
