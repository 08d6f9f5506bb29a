// The order and the retries of mDNS resolutions, on a clock of the test's own.

#include "p2p/resolve_schedule.h"

#include <gtest/gtest.h>

namespace vorda::p2p::test {
namespace {

using namespace std::chrono_literals;
using Clock = ResolveSchedule::Clock;

SightingKey key(int i) { return {"peer-" + std::to_string(i) + "._vadarurer._tcp.local.", 2, 0}; }

std::vector<std::string> names(const std::vector<SightingKey>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.service.substr(0, k.service.find('.')));
  return out;
}

TEST(ResolveSchedule, ABurstResolvesAFewAtATimeInAnnouncementOrder) {
  ResolveSchedule schedule({.in_flight = 2, .attempts = 4, .first_pause = 500ms});
  const auto t = Clock::now();
  for (int i = 0; i < 5; ++i) schedule.announced(key(i));
  schedule.announced(key(0));  // the same sighting again is not a second one
  EXPECT_EQ(names(schedule.due(t)), (std::vector<std::string>{"peer-0", "peer-1"}));
  EXPECT_TRUE(schedule.due(t).empty());
  // A found, a withdrawn and a failed resolution each free their slot.
  schedule.found(key(0));
  schedule.withdrawn(key(2));  // still waiting: it never starts
  EXPECT_EQ(names(schedule.due(t)), (std::vector<std::string>{"peer-3"}));
  schedule.withdrawn(key(1));
  EXPECT_EQ(names(schedule.due(t)), (std::vector<std::string>{"peer-4"}));
  EXPECT_TRUE(schedule.failed(key(3), t));
  EXPECT_TRUE(schedule.due(t).empty());
  // A sighting found or withdrawn is forgotten: announced again, it waits anew.
  schedule.announced(key(0));
  EXPECT_EQ(names(schedule.due(t)), (std::vector<std::string>{"peer-0"}));
}

TEST(ResolveSchedule, AFailureIsTriedAgainAfterADoublingPauseABoundedNumberOfTimes) {
  ResolveSchedule schedule({.in_flight = 4, .attempts = 3, .first_pause = 500ms});
  auto t = Clock::now();
  schedule.announced(key(1));
  ASSERT_EQ(schedule.due(t).size(), 1u);
  EXPECT_FALSE(schedule.next_retry());
  for (auto pause : {500ms, 1000ms}) {
    ASSERT_TRUE(schedule.failed(key(1), t));
    EXPECT_EQ(schedule.next_retry(), t + pause);
    EXPECT_TRUE(schedule.due(t + pause - 1ms).empty());
    t += pause;
    EXPECT_EQ(names(schedule.due(t)), (std::vector<std::string>{"peer-1"}));
  }
  EXPECT_FALSE(schedule.failed(key(1), t));  // the third attempt was the last
  EXPECT_FALSE(schedule.next_retry());
  EXPECT_TRUE(schedule.due(t + 1h).empty());
  // Failing what is not resolving schedules nothing.
  EXPECT_FALSE(schedule.failed(key(7), t));
}

TEST(ResolveSchedule, AWithdrawalCancelsAPendingRetry) {
  ResolveSchedule schedule({.in_flight = 1, .attempts = 4, .first_pause = 500ms});
  const auto t = Clock::now();
  schedule.announced(key(1));
  schedule.announced(key(2));
  ASSERT_EQ(names(schedule.due(t)), (std::vector<std::string>{"peer-1"}));
  ASSERT_TRUE(schedule.failed(key(1), t));
  // The paused sighting holds no slot: the next one starts meanwhile.
  EXPECT_EQ(names(schedule.due(t)), (std::vector<std::string>{"peer-2"}));
  schedule.withdrawn(key(1));
  EXPECT_FALSE(schedule.next_retry());
  schedule.found(key(2));
  EXPECT_TRUE(schedule.due(t + 1h).empty());
}

}  // namespace
}  // namespace vorda::p2p::test
