// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/wire.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "protocol/protocol_test_support.h"

namespace orvane::ipc::wire {
namespace {

Message roundTrip(const Message& message) {
  std::string frame = encode(message);
  std::array<std::uint8_t, kLengthPrefixSize> prefix{};
  std::copy_n(frame.begin(), kLengthPrefixSize, prefix.begin());
  EXPECT_EQ(bodyLength(prefix), frame.size() - kLengthPrefixSize);
  Result<Message> decoded = decodeBody(std::string_view(frame).substr(kLengthPrefixSize));
  EXPECT_TRUE(decoded.ok()) << decoded.error().reason;
  return decoded ? decoded.value() : Message{};
}

TEST(Wire, EveryKindSurvivesEncodingAndDecoding) {
  Nonce nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i * 7);

  EXPECT_EQ(std::get<Hello>(roundTrip(Hello{nonce})).nonce, nonce);
  EXPECT_TRUE(std::holds_alternative<Refused>(roundTrip(Refused{})));
  for (BusyReason reason :
       {BusyReason::userAtLimit, BusyReason::helperAtCapacity, BusyReason::waitedTooLong}) {
    EXPECT_EQ(std::get<Busy>(roundTrip(Busy{reason})).reason, reason);
  }

  Request request{nonce,
                  0x0102030405060708ULL,
                  std::string(kSetAddressSelector),
                  {"02:00:00:00:00:01", "en0 \xc3\xa9"}};
  auto back = std::get<Request>(roundTrip(request));
  EXPECT_EQ(back.nonce, nonce);
  EXPECT_EQ(back.id, request.id);
  EXPECT_EQ(back.selector, request.selector);
  EXPECT_EQ(back.arguments, request.arguments);

  auto data = std::get<ReplyFrame>(roundTrip(ReplyFrame{9, ReplyData{"[]"}}));
  EXPECT_EQ(data.id, 9u);
  EXPECT_EQ(data.outcome, ReplyOutcome(ReplyData{"[]"}));
  // An empty error text stays an error, not data.
  auto empty = std::get<ReplyFrame>(roundTrip(ReplyFrame{10, ReplyError{""}}));
  EXPECT_EQ(empty.outcome, ReplyOutcome(ReplyError{""}));
}

TEST(Wire, LengthPrefixIsBigEndian) {
  std::string frame = encode(Refused{});
  EXPECT_EQ(frame, std::string("\0\0\0\x02\x02\x02", 6));
}

TEST(Wire, RejectsBodiesThatAreNotExactlyOneMessage) {
  std::string hello = encode(Hello{}).substr(kLengthPrefixSize);
  std::string reply = encode(ReplyFrame{1, ReplyData{"x"}}).substr(kLengthPrefixSize);
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"version only", "\x02"},
      {"earlier version", "\x01\x02"},
      {"later version", "\x03\x02"},
      {"unknown kind", "\x02\x09"},
      {"hello cut short", hello.substr(0, hello.size() - 1)},
      {"hello with a trailing byte", hello + "x"},
      {"refusal with a trailing byte", "\x02\x02x"},
      {"busy without a reason", "\x02\x05"},
      {"busy with an unknown reason", "\x02\x05\x04"},
      {"busy with a trailing byte", "\x02\x05\x01x"},
      {"reply with an unknown outcome", std::string("\x02\x04", 2) + std::string(8, '\0') + "\x07"},
      {"reply that is not UTF-8", reply.substr(0, reply.size() - 1) + "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeBody(c.body).ok());
  }
}

// The helper reads requests alone: every other kind, well formed as it may
// be, ends the connection just as a malformed body does.
TEST(Wire, TheHelperReadsRequestsAlone) {
  Request request{Nonce{}, 7, std::string(kDiscoverSelector), {}};
  Result<Request> read = decodeRequestBody(encode(request).substr(kLengthPrefixSize));
  ASSERT_TRUE(read.ok()) << read.error().reason;
  EXPECT_EQ(read.value().id, 7u);
  EXPECT_EQ(read.value().selector, kDiscoverSelector);

  for (const Message& other :
       std::initializer_list<Message>{Hello{}, Refused{}, Busy{}, ReplyFrame{7, ReplyData{"[]"}},
                                      ReplyFrame{7, ReplyError{"x"}}}) {
    EXPECT_FALSE(decodeRequestBody(encode(other).substr(kLengthPrefixSize)).ok());
  }
  EXPECT_FALSE(decodeRequestBody("\x02\x03").ok());
}

}  // namespace
}  // namespace orvane::ipc::wire
