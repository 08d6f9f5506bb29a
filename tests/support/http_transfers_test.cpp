// The transfer loop against the loopback server: many transfers on its one thread, a reader that
// holds the body back and lets it go on, cancellation, a head too large, and stopping.

#include "support/http_transfers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/loopback_http_server.h"

namespace vorda::http {
namespace {

using namespace std::chrono_literals;
using testkit::HttpRoute;

Request get(const std::string& url) {
  Request request;
  request.url = url;
  request.timeout = 30s;
  request.max_body_bytes = kNoBodyCap;
  return request;
}

// The end of one transfer, waited for by the test.
struct Ending {
  std::promise<Result<long>> promise;
  std::future<Result<long>> future = promise.get_future();
  Transfers::Done done() {
    return [this](Result<long> status) { promise.set_value(std::move(status)); };
  }
  Result<long> wait(std::chrono::seconds within = 20s) {
    if (future.wait_for(within) != std::future_status::ready) return err("no end in time");
    return future.get();
  }
};

TEST(Transfers, ManyTransfersRunAtOnceOnTheLoopsThread) {
  testkit::LoopbackHttpServer server;
  // Each answer takes about half a second in pieces: one after the other they would take minutes.
  server.route("/slow", {.generated_size = 64 * 1024, .piece = 16 * 1024, .pause = 150ms});
  constexpr int kCount = 200;
  Transfers transfers;
  std::vector<Ending> endings(kCount);
  std::atomic<std::uint64_t> bytes{0};
  const auto started = std::chrono::steady_clock::now();
  for (auto& ending : endings) {
    StreamHandlers handlers;
    handlers.on_data = [&bytes](std::span<const char> piece) {
      bytes += piece.size();
      return true;
    };
    transfers.add(get(server.url("/slow")), std::move(handlers), ending.done());
  }
  for (auto& ending : endings) {
    auto status = ending.wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 200);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(bytes.load(), kCount * 64u * 1024u);
  EXPECT_EQ(transfers.active(), 0u);
}

TEST(Transfers, AHeldBodyWaitsForItsReaderAndArrivesWhole) {
  testkit::LoopbackHttpServer server;
  constexpr std::uint64_t kSize = 16u << 20;
  constexpr std::size_t kQueueBound = 1u << 20;
  server.route("/big", {.generated_size = kSize});
  Transfers transfers;
  std::mutex mutex;
  std::string queued, all;
  std::size_t largest_queue = 0;
  StreamHandlers handlers;
  handlers.hold = [&] {
    std::lock_guard lock(mutex);
    return queued.size() >= kQueueBound;
  };
  handlers.on_data = [&](std::span<const char> piece) {
    std::lock_guard lock(mutex);
    queued.append(piece.data(), piece.size());
    largest_queue = std::max(largest_queue, queued.size());
    return true;
  };
  Ending ending;
  const auto id = transfers.add(get(server.url("/big")), std::move(handlers), ending.done());
  // The reader: takes what is queued now and then, and lets the transfer go on.
  while (ending.future.wait_for(5ms) != std::future_status::ready) {
    std::lock_guard lock(mutex);
    all += queued;
    queued.clear();
    transfers.resume(id);
  }
  auto status = ending.wait();
  ASSERT_TRUE(status) << status.error();
  all += queued;
  EXPECT_EQ(all.size(), kSize);
  // One receive buffer past the bound at most: the held piece is not taken.
  EXPECT_LE(largest_queue, kQueueBound + (512u << 10));
}

// A reader that takes its time is no stalled peer: the low-speed abort leaves a held transfer be.
TEST(Transfers, AHeldTransferIsNotCutAsTooSlow) {
  testkit::LoopbackHttpServer server;
  server.route("/big", {.generated_size = 4u << 20});
  Transfers transfers;
  auto request = get(server.url("/big"));
  request.low_speed = LowSpeed{1, 2s};
  std::atomic<bool> holding{true};
  std::atomic<std::uint64_t> bytes{0};
  StreamHandlers handlers;
  handlers.hold = [&holding] { return holding.load(); };
  handlers.on_data = [&bytes](std::span<const char> piece) {
    bytes += piece.size();
    return true;
  };
  Ending ending;
  const auto id = transfers.add(std::move(request), std::move(handlers), ending.done());
  EXPECT_NE(ending.future.wait_for(5s), std::future_status::ready);
  holding = false;
  transfers.resume(id);
  auto status = ending.wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(bytes.load(), 4u << 20);
}

struct EndCase {
  const char* name;
  HttpRoute route;
  std::string error;  // a part of the text the transfer ends with
};

class TransferEnds : public ::testing::TestWithParam<EndCase> {};

// Each way a transfer ends early gives one clear text within seconds and frees its entry.
TEST_P(TransferEnds, WithItsReasonWithinSeconds) {
  const auto& c = GetParam();
  testkit::LoopbackHttpServer server;
  server.route("/x", c.route);
  Transfers transfers;
  StreamHandlers handlers;
  handlers.stopped_text = "cancelled here";
  // "held": a reader that never reads.
  const bool never_read = std::string_view(c.name) == "held_too_long";
  if (never_read) {
    handlers.hold = [] { return true; };
    handlers.max_hold = 1s;
    handlers.held_text = "not read";
  }
  Ending ending;
  const auto started = std::chrono::steady_clock::now();
  const auto id = transfers.add(get(server.url("/x")), std::move(handlers), ending.done());
  if (std::string_view(c.name) == "cancelled") {
    std::this_thread::sleep_for(200ms);
    transfers.cancel(id);
  }
  auto status = ending.wait();
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(transfers.active(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Loop, TransferEnds,
    ::testing::Values(EndCase{"cancelled", {.stall = true}, "cancelled here"},
                      EndCase{"held_too_long", {.generated_size = 1u << 20}, "not read"},
                      EndCase{"head_line_of_a_mebibyte",
                              {.headers = "X-Long: " + std::string(1u << 20, 'h') + "\r\n",
                               .body = "b"},
                              "has a header line larger than the limit of 100 KiB"},
                      EndCase{"head_lines_past_the_cap",
                              {.headers =
                                   [] {
                                     std::string lines;
                                     for (int i = 0; i < 20000; ++i)
                                       lines += "X-Line: " + std::string(64, 'l') + "\r\n";
                                     return lines;
                                   }(),
                               .body = "b"},
                              "response headers"},
                      EndCase{"broken_off",
                              {.generated_size = 1u << 20, .break_after = 1000},
                              "error sending request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Transfers, StoppingEndsWhatIsUnderWayAndWhatComesAfter) {
  testkit::LoopbackHttpServer server;
  server.route("/stall", {.stall = true});
  Transfers transfers;
  Ending under_way, after;
  transfers.add(get(server.url("/stall")), {}, under_way.done());
  std::this_thread::sleep_for(100ms);
  transfers.stop();
  EXPECT_EQ(under_way.wait(1s).error(), "the transfer loop has stopped");
  transfers.add(get(server.url("/stall")), {}, after.done());
  EXPECT_EQ(after.wait(1s).error(), "the transfer loop has stopped");
  EXPECT_EQ(transfers.active(), 0u);
}

}  // namespace
}  // namespace vorda::http
