// Session keys and the channel's messages, without sockets.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/session_keys.h"
#include "p2p/transfer_messages.h"

namespace vorda::p2p::test {
namespace {

using std::chrono::steady_clock;
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

bool validate(P2PState& state, const std::string& key) {
  // `called` tells a refusal from a callback that has not run, as both leave `answer` false.
  bool answer = false, called = false;
  validate_session_key(state, key, [&](bool valid) {
    answer = valid;
    called = true;
  });
  EXPECT_TRUE(called);  // nothing else holds the lock here
  return answer;
}

// The record is released on return, so a validate() that follows can take it. The default lifetime
// of five minutes keeps the steady deadline out of tests that are about `expires_at`.
void add(P2PState& state, const std::string& key, std::uint64_t expires_at,
         std::uint64_t lifetime_ms = 300'000) {
  auto record = state.record->acquire_blocking();
  register_session_key(*record, key, expires_at, lifetime_ms, steady_clock::now());
}

TEST(SessionKeys, AnEmptyKeyIsRefusedWithoutTheLock) {
  P2PState state;
  // The empty key is registered and far from expiry, so its refusal cannot come from a failed
  // lookup.
  add(state, "", kMax);
  auto held = state.record->acquire_blocking();
  // Starts as true, so that false can only come from the callback, which must run while `held`
  // still has the lock.
  bool answer = true;
  validate_session_key(state, "", [&](bool valid) { answer = valid; });
  EXPECT_FALSE(answer);
}

TEST(SessionKeys, KeysAreExactAndExpireAtTheirMillisecond) {
  P2PState state;
  const auto now = now_millis();
  add(state, "Key", kMax);
  // A key is valid only before its expiry, not at it: "due" expires at `now`, and the validation
  // below reads the clock at that moment or later.
  add(state, "due", now);
  add(state, "past", now - 1);
  EXPECT_TRUE(validate(state, "Key"));
  EXPECT_FALSE(validate(state, "key"));
  EXPECT_FALSE(validate(state, "Ke"));
  EXPECT_FALSE(validate(state, "due"));
  // Any validation purged every expired key.
  auto record = state.record->acquire_blocking();
  // "past" was never asked for, yet it is gone as well.
  EXPECT_EQ(record->session_keys.size(), 1u);
  EXPECT_TRUE(record->session_keys.contains("Key"));
}

// The wall clock set back must not stretch a key: the steady deadline still ends it.
TEST(SessionKeys, TheSteadyDeadlineHoldsWhenTheWallClockGoesBack) {
  P2PState state;
  // A lifetime of 0 puts the steady deadline at the moment of registration, while the wall-clock
  // expiry is as far off as it can be; the key is refused, so either limit alone is enough.
  add(state, "k", kMax, 0);
  EXPECT_FALSE(validate(state, "k"));
  P2PRecord record;
  const auto t0 = steady_clock::now();
  register_session_key(record, "k", kMax, 1000, t0);
  // The wall time passed is 0, as if the clock had been set far back. With a lifetime of 1000 ms
  // the key holds at 999 and ends at 1000 exactly.
  EXPECT_TRUE(session_key_valid(record, "k", 0, t0 + std::chrono::milliseconds(999)));
  EXPECT_FALSE(session_key_valid(record, "k", 0, t0 + std::chrono::milliseconds(1000)));
  purge_session_keys(record, 0, t0 + std::chrono::seconds(2));
  EXPECT_TRUE(record.session_keys.empty());
}

TEST(SessionKeys, ClockAndLifetimeArithmetic) {
  // A time before the epoch gives 0; converted to unsigned it would wrap to a huge number and make
  // keys look expired.
  EXPECT_EQ(millis_since_epoch(std::chrono::system_clock::time_point(std::chrono::seconds(-5))),
            0u);
  // 1,234,567 microseconds are 1234.567 ms, and the fraction is dropped.
  EXPECT_EQ(millis_since_epoch(
                std::chrono::system_clock::time_point(std::chrono::microseconds(1'234'567))),
            1234u);
  // A product or sum past the 64-bit range stays at the maximum instead of wrapping to a small
  // number, which would turn a very long lifetime into a short one.
  EXPECT_EQ(saturating_mul(kMax / 10, 1000), kMax);
  EXPECT_EQ(saturating_mul(0, 1000), 0u);
  EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
  EXPECT_EQ(steady_after(steady_clock::now(), kMax), steady_clock::time_point::max());
}

TEST(TransferMessages, Reading) {
  auto m =
      read_transfer_message(R"({"type":"auth","transferId":"t","payload":{"sessionKey":"k"}})");
  EXPECT_EQ(m.kind, TransferMessage::Kind::Auth);
  EXPECT_EQ(m.session_key, "k");
  EXPECT_EQ(m.transfer_id, "t");
  // A payload that is not an object yields an empty key, which validation refuses, and a missing
  // id becomes "unknown".
  m = read_transfer_message(R"({"type":"auth","payload":"k"})");
  EXPECT_EQ(m.session_key, "");
  EXPECT_EQ(m.transfer_id, "unknown");
  m = read_transfer_message(R"({"type":"data","payload":{"chunk":"é","isLast":true}})");
  EXPECT_EQ(m.chunk_bytes, 2u);
  EXPECT_TRUE(m.is_last);
  // The number 1 does not count as true.
  EXPECT_FALSE(read_transfer_message(R"({"type":"data","payload":{"isLast":1}})").is_last);
  using namespace std::string_view_literals;
  // One reader takes all the texts in turn. They are string views because a plain literal turned
  // into a view would end at its first NUL, and the text after it would go untested.
  TransferMessageReader reader;
  // A NUL after the message is trailing text, as junk after a blank is: no message at all.
  for (std::string_view ignored :
       {"[1]"sv, "nope"sv, R"({"type":"Auth"})"sv, R"({"type":5})"sv, "{}"sv,
        R"({"type":"auth"} garbage)"sv, "{\"type\":\"auth\"}\0garbage"sv,
        "{\"type\":\"complete\",\"transferId\":\"c1\"}\0"sv,
        "{\"type\":\"data\",\"payload\":{\"chunk\":\"x\",\"isLast\":true}} \0 "sv}) {
    const std::string shown = testing::PrintToString(std::string(ignored));
    EXPECT_EQ(read_transfer_message(ignored).kind, TransferMessage::Kind::Ignored) << shown;
    EXPECT_EQ(reader.read(ignored).kind, TransferMessage::Kind::Ignored) << shown;
  }
}

// nested(2, "1") is [[1]]. Placed inside a message's object it lies one level deeper, so 125, 126
// and 127 levels below make depths of 126, 127 and 128.
std::string nested(int levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The fast reader gives every text the reference's answer, whether it reads the text itself or
// hands it on: the cases are where simdjson and the reference could part.
TEST(TransferMessages, TheFastReaderAnswersAsTheReference) {
  const std::string big_chunk(1 << 20, 'c');
  const std::vector<std::string> texts = {
      R"({"type":"data","transferId":"t","payload":{"chunk":")" + big_chunk +
          R"(","isLast":true}})",
      R"({"type":"data","payload":{"chunk":"a\"\u00e9\n","isLast":false}})",
      R"({"type":"data","payload":{"chunk":"one","chunk":"three","isLast":true,"isLast":false}})",
      R"({"type":"auth","type":"data","transferId":1,"payload":{"chunk":"x"}})",
      R"({"type":"auth","transferId":"t","payload":{"sessionKey":"k"}})",
      R"({"type":"auth","payload":{"sessionKey":5}})",
      R"({"type":"error","error":"disk full"})",
      R"({"type":"error","error":null})",
      R"({"type":"complete","transferId":"\ud83d\ude00"})",
      // An escaped lone surrogate: simdjson reads it, the reference refuses the whole text.
      R"({"type":"data","payload":{"chunk":"\ud800","isLast":true}})",
      R"({"type":"complete","x":{"\udc00":1}})",
      "\xEF\xBB\xBF{\"type\":\"complete\"}",
      R"({"type":"data","payload":{"isLast":true},"n":123456789012345678901234567890})",
      R"({"type":"data","payload":{"isLast":true},"n":1e400})",
      R"({"type":"complete"} x)",
      "{\"type\":\"complete\",\"bad\":\"\xC3\x28\"}",
      "{\"type\":\"complete\",\"raw\":\"\xED\xA0\x80\"}",
      "{\"type\":\"data\",\"deep\":" + nested(125, "1") + ",\"payload\":{\"isLast\":true}}",
      "{\"type\":\"data\",\"deep\":" + nested(126, "1") + ",\"payload\":{\"isLast\":true}}",
      "{\"type\":\"data\",\"deep\":" + nested(127, "1") + ",\"payload\":{\"isLast\":true}}",
      "{\"type\":\"data\",\"deep\":" + nested(300, "1") + ",\"payload\":{\"isLast\":true}}",
      "",
      "nope",
      "[1]",
      "{}",
      R"({"type":"DATA"})",
  };
  // The reader is reused for all texts, so a field left over from an earlier one would show as a
  // difference.
  TransferMessageReader reader;
  for (const auto& text : texts) {
    const TransferMessage want = read_transfer_message(text);
    // Once copied by simdjson, once read in place with padding behind the text.
    const std::string padded = text + std::string(64, ' ');
    // The view is the same in both rounds; `spare` only tells the reader how many bytes may be
    // read past its end. It must not exceed the 64 blanks appended above.
    for (std::size_t spare : {std::size_t{0}, std::size_t{64}}) {
      const TransferMessage got =
          reader.read(std::string_view(padded).substr(0, text.size()), spare);
      // The first text is over a mebibyte long, so a failure shows only its first 80 bytes.
      const std::string shown = text.substr(0, 80);
      EXPECT_EQ(got.kind, want.kind) << shown;
      EXPECT_EQ(got.transfer_id, want.transfer_id) << shown;
      EXPECT_EQ(got.session_key, want.session_key) << shown;
      EXPECT_EQ(got.chunk_bytes, want.chunk_bytes) << shown;
      EXPECT_EQ(got.is_last, want.is_last) << shown;
      EXPECT_EQ(got.peer_error, want.peer_error) << shown;
    }
  }
  // Agreement alone would not notice both readers being wrong, so some answers are fixed here.
  // They are picked by position: a text inserted earlier in the list shifts them.
  EXPECT_EQ(read_transfer_message(texts[0]).chunk_bytes, big_chunk.size());
  // The bytes are counted after unescaping: a, the quote, two for é and the line end make 5.
  EXPECT_EQ(read_transfer_message(texts[1]).chunk_bytes, 5u);
  // Of two equal keys the last one wins: "three" has 5 bytes, "one" would give 3.
  EXPECT_EQ(read_transfer_message(texts[2]).chunk_bytes, 5u);
  EXPECT_EQ(read_transfer_message(texts[9]).kind, TransferMessage::Kind::Ignored);
}

}  // namespace
}  // namespace vorda::p2p::test
