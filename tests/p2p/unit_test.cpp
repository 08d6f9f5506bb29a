// Session keys and the channel's messages, without sockets.

#include <gtest/gtest.h>

#include <limits>

#include "p2p/session_keys.h"
#include "p2p/transfer_messages.h"

namespace vorda::p2p::test {
namespace {

using std::chrono::steady_clock;
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

bool validate(P2PState& state, const std::string& key) {
  bool answer = false, called = false;
  validate_session_key(state, key, [&](bool valid) {
    answer = valid;
    called = true;
  });
  EXPECT_TRUE(called);  // nothing else holds the lock here
  return answer;
}

void add(P2PState& state, const std::string& key, std::uint64_t expires_at,
         std::uint64_t lifetime_ms = 300'000) {
  auto record = state.record->acquire_blocking();
  register_session_key(*record, key, expires_at, lifetime_ms, steady_clock::now());
}

TEST(SessionKeys, AnEmptyKeyIsRefusedWithoutTheLock) {
  P2PState state;
  add(state, "", kMax);
  auto held = state.record->acquire_blocking();
  bool answer = true;
  validate_session_key(state, "", [&](bool valid) { answer = valid; });
  EXPECT_FALSE(answer);
}

TEST(SessionKeys, KeysAreExactAndExpireAtTheirMillisecond) {
  P2PState state;
  const auto now = now_millis();
  add(state, "Key", kMax);
  add(state, "due", now);
  add(state, "past", now - 1);
  EXPECT_TRUE(validate(state, "Key"));
  EXPECT_FALSE(validate(state, "key"));
  EXPECT_FALSE(validate(state, "Ke"));
  EXPECT_FALSE(validate(state, "due"));
  // Any validation purged every expired key.
  auto record = state.record->acquire_blocking();
  EXPECT_EQ(record->session_keys.size(), 1u);
  EXPECT_TRUE(record->session_keys.contains("Key"));
}

// The wall clock set back must not stretch a key: the steady deadline still ends it.
TEST(SessionKeys, TheSteadyDeadlineHoldsWhenTheWallClockGoesBack) {
  P2PState state;
  add(state, "k", kMax, 0);
  EXPECT_FALSE(validate(state, "k"));
  P2PRecord record;
  const auto t0 = steady_clock::now();
  register_session_key(record, "k", kMax, 1000, t0);
  EXPECT_TRUE(session_key_valid(record, "k", 0, t0 + std::chrono::milliseconds(999)));
  EXPECT_FALSE(session_key_valid(record, "k", 0, t0 + std::chrono::milliseconds(1000)));
  purge_session_keys(record, 0, t0 + std::chrono::seconds(2));
  EXPECT_TRUE(record.session_keys.empty());
}

TEST(SessionKeys, ClockAndLifetimeArithmetic) {
  EXPECT_EQ(millis_since_epoch(std::chrono::system_clock::time_point(std::chrono::seconds(-5))),
            0u);
  EXPECT_EQ(millis_since_epoch(
                std::chrono::system_clock::time_point(std::chrono::microseconds(1'234'567))),
            1234u);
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
  m = read_transfer_message(R"({"type":"auth","payload":"k"})");
  EXPECT_EQ(m.session_key, "");
  EXPECT_EQ(m.transfer_id, "unknown");
  m = read_transfer_message(R"({"type":"data","payload":{"chunk":"é","isLast":true}})");
  EXPECT_EQ(m.chunk_bytes, 2u);
  EXPECT_TRUE(m.is_last);
  EXPECT_FALSE(read_transfer_message(R"({"type":"data","payload":{"isLast":1}})").is_last);
  for (auto ignored : {"[1]", "nope", R"({"type":"Auth"})", R"({"type":5})", "{}"})
    EXPECT_EQ(read_transfer_message(ignored).kind, TransferMessage::Kind::Ignored) << ignored;
}

}  // namespace
}  // namespace vorda::p2p::test
