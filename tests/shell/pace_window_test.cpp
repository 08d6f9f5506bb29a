#include "shell/pace_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <utility>

namespace vorda::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PaceWindow::Clock;

constexpr std::size_t kPiece = 8192;  // what WebKit asks the stream for

// A web process that takes the pieces in at `rate` bytes per second, in order, and answers a
// probe `delay` after it has taken in everything before it. The sender hands pieces out at
// once while the window is open.
struct Transfer {
  double rate;
  Clock::duration delay = 2ms;
  PaceWindow window;
  Clock::time_point now{};
  Clock::time_point busy_until{};
  std::deque<std::pair<Clock::time_point, std::uint64_t>> probes;  // answer time, mark
  Clock::duration worst_queue{};

  Clock::duration time_for(std::size_t bytes) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / rate));
  }

  void send_probe(std::uint64_t mark) { probes.emplace_back(busy_until + delay, mark); }

  void hand_out() {
    busy_until = std::max(busy_until, now) + time_for(kPiece);
    worst_queue = std::max(worst_queue, busy_until - now);
    if (auto mark = window.handed_out(kPiece, now)) send_probe(*mark);
  }

  // Runs until `bytes` are handed out; the time it took.
  Clock::duration run(std::uint64_t bytes) {
    const auto start = now;
    while (window.given() < bytes) {
      if (window.open(now)) {
        hand_out();
        continue;
      }
      if (auto mark = window.probe_to_open(now)) send_probe(*mark);
      EXPECT_FALSE(probes.empty()) << "a closed window with no probe out never opens";
      if (probes.empty()) break;
      now = std::max(now, probes.front().first);
      window.answered(probes.front().second, now);
      probes.pop_front();
    }
    return now - start;
  }
};

TEST(PaceWindow, ClosesAtItsSizeAndOpensWhenTheProbesComeBack) {
  PaceWindow window;
  const Clock::time_point now{};
  std::vector<std::uint64_t> marks;
  while (window.open(now))
    if (auto mark = window.handed_out(kPiece, now)) marks.push_back(*mark);
  EXPECT_EQ(window.given(), PaceWindow::kMinWindow);
  EXPECT_EQ(marks.size(), 8u);                         // one after each eighth
  EXPECT_EQ(window.probe_to_open(now), std::nullopt);  // every byte is behind a probe already
  window.answered(marks[3], now);
  EXPECT_TRUE(window.open(now));
  EXPECT_EQ(window.taken(), marks[3]);
  window.answered(marks[1], now);  // late and out of order: changes nothing
  EXPECT_EQ(window.taken(), marks[3]);
  // A probe unanswered for longer than the queue should take closes the window, bytes or not.
  EXPECT_FALSE(window.open(now + PaceWindow::kQueueTime));
}

TEST(PaceWindow, KeepsTheProcessBusyWithAboutTwoHundredMillisecondsQueued) {
  struct Case {
    double rate;
    std::uint64_t min_window, max_window;
  };
  const Case cases[] = {
      {100e3, PaceWindow::kMinWindow, PaceWindow::kMinWindow},  // below the smallest window
      {4e6, 700'000, 900'000},                                  // a loaded machine's arrayBuffer
      {40e6, 7'000'000, 9'000'000},
      {2e9, PaceWindow::kMaxWindow, PaceWindow::kMaxWindow},  // capped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Transfer t{c.rate};
    const auto bytes = static_cast<std::uint64_t>(c.rate * 3);  // three seconds' worth
    const auto took = t.run(bytes);
    EXPECT_GE(t.window.window(), c.min_window);
    EXPECT_LE(t.window.window(), c.max_window);
    // The pace is the process's, not the window's.
    EXPECT_LT(std::chrono::duration<double>(took).count(), 3 * 1.05);
    const auto bound = std::max(Clock::duration(300ms), t.time_for(2 * PaceWindow::kMinWindow));
    EXPECT_LT(t.worst_queue, bound);
  }
}

TEST(PaceWindow, ASlowerProcessShrinksTheWindowAndNothingIsLeftBehindNoProbe) {
  Transfer t{200e6};
  t.run(400'000'000);
  ASSERT_EQ(t.window.window(), PaceWindow::kMaxWindow);
  // The process slows down a hundredfold (a page busy with its own work): what went out at the
  // old pace waits, nothing after it.
  t.rate = 2e6;
  t.run(t.window.given() + 3 * PaceWindow::kMaxWindow);
  EXPECT_LT(t.window.window(), 600'000u);
  EXPECT_LT(t.busy_until - t.now, 400ms);
}

TEST(PaceWindow, TimeWithNothingQueuedLeavesThePaceAsItWas) {
  Transfer t{40e6};
  t.run(120'000'000);
  const auto window = t.window.window();
  while (!t.probes.empty()) {  // everything taken in
    t.now = std::max(t.now, t.probes.front().first);
    t.window.answered(t.probes.front().second, t.now);
    t.probes.pop_front();
  }
  t.now += 10s;  // the page reads nothing for a while, then the next file
  t.run(t.window.given() + 1'000'000);
  EXPECT_GT(t.window.window(), window / 2);
}

TEST(PaceWindow, AViewThatIsGoneTakesEverything) {
  PaceWindow window;
  const Clock::time_point now{};
  while (window.open(now)) window.handed_out(kPiece, now);
  window.drop_all();
  EXPECT_TRUE(window.open(now + 1s));
  EXPECT_EQ(window.taken(), window.given());
  EXPECT_EQ(window.probe_to_open(now), std::nullopt);
}

}  // namespace
}  // namespace vorda::shell
