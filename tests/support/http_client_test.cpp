// The client's body cap against the loopback server: where a body is cut, what reaches the
// caller before the cut, and which answers the cap leaves alone.

#include "support/http_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "support/http_transfers.h"
#include "testkit/loopback_http_server.h"

namespace vorda::http {
namespace {

using testkit::HttpRoute;
using Framing = HttpRoute::Framing;

constexpr std::uint64_t kCap = 64 * 1024;

const std::string kAnnouncedOver =
    fmt::format("the response body of {} bytes is larger than the cap of {} bytes", kCap + 1, kCap);
const std::string kReceivedOver =
    fmt::format("the response body is larger than the cap of {} bytes", kCap);

Request capped(const std::string& url, std::string method = "GET") {
  Request request;
  request.method = std::move(method);
  request.url = url;
  request.timeout = std::chrono::seconds(20);
  request.max_body_bytes = kCap;
  return request;
}

struct CapCase {
  const char* name;
  std::uint64_t size;
  Framing framing;
  const char* method;
  std::string error;  // empty: the body is read whole
};

class BodyCap : public ::testing::TestWithParam<CapCase> {};

// perform(), stream() and the transfer loop share the cap; stream() also shows that no byte past
// it is handed on.
TEST_P(BodyCap, CutsAtTheCapAndNeverPastIt) {
  const auto& c = GetParam();
  testkit::LoopbackHttpServer server;
  // Small pieces, so a body without a length passes the cap part-way, not in its first piece.
  server.route("/body", {.generated_size = c.size, .framing = c.framing, .piece = 4096});
  const bool head = std::string_view(c.method) == "HEAD";

  auto performed = perform(capped(server.url("/body"), c.method));
  if (c.error.empty()) {
    ASSERT_TRUE(performed) << performed.error();
    EXPECT_EQ(performed->status, 200);
    EXPECT_EQ(performed->body.size(), head ? 0 : c.size);
  } else {
    ASSERT_FALSE(performed);
    EXPECT_EQ(performed.error(), c.error);
  }

  std::uint64_t handed = 0;
  bool head_heard = false;
  StreamHandlers handlers;
  handlers.on_head = [&](long, std::optional<std::uint64_t>) { return head_heard = true; };
  handlers.on_data = [&](std::span<const char> piece) {
    handed += piece.size();
    return true;
  };
  auto streamed = stream(capped(server.url("/body"), c.method), handlers);
  EXPECT_TRUE(head_heard);
  EXPECT_EQ(static_cast<bool>(streamed), c.error.empty());
  if (!streamed) {
    EXPECT_EQ(streamed.error(), c.error);
  }
  EXPECT_LE(handed, kCap);
  // An announced length past the cap is refused before any of the body is read.
  if (c.error == kAnnouncedOver) {
    EXPECT_EQ(handed, 0u);
  }

  // The transfer loop holds its transfers to the same rules.
  std::uint64_t looped = 0;
  StreamHandlers loop_handlers;
  loop_handlers.on_data = [&looped](std::span<const char> piece) {
    looped += piece.size();
    return true;
  };
  std::promise<Result<long>> ended;
  Transfers transfers;
  transfers.add(capped(server.url("/body"), c.method), std::move(loop_handlers),
                [&ended](Result<long> status) { ended.set_value(std::move(status)); });
  auto on_loop = ended.get_future().get();
  EXPECT_EQ(static_cast<bool>(on_loop), c.error.empty());
  if (!on_loop) {
    EXPECT_EQ(on_loop.error(), c.error);
  }
  EXPECT_LE(looped, kCap);
}

INSTANTIATE_TEST_SUITE_P(
    Client, BodyCap,
    ::testing::Values(
        CapCase{"announced_at_cap", kCap, Framing::ContentLength, "GET", ""},
        CapCase{"announced_past_cap", kCap + 1, Framing::ContentLength, "GET", kAnnouncedOver},
        CapCase{"chunked_at_cap", kCap, Framing::Chunked, "GET", ""},
        CapCase{"chunked_past_cap", kCap + 1, Framing::Chunked, "GET", kReceivedOver},
        CapCase{"closed_past_cap", 4 * kCap, Framing::Close, "GET", kReceivedOver},
        // A HEAD answer announces the length of a body that never comes.
        CapCase{"head_of_a_large_body", 4 * kCap, Framing::ContentLength, "HEAD", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BodyCapTexts, CallerWordsTheCutAndRefusesAStatusFirst) {
  testkit::LoopbackHttpServer server;
  server.route("/large", {.generated_size = kCap + 1});
  server.route("/chunked", {.generated_size = kCap + 1, .framing = Framing::Chunked});
  server.route("/refused", {.status = 500, .generated_size = kCap + 1});

  auto request = capped(server.url("/large"));
  request.too_large_text = [](const TooLarge& cut) {
    return fmt::format("cut at {} ({})", cut.cap,
                       cut.announced ? std::to_string(*cut.announced) : "unannounced");
  };
  EXPECT_EQ(perform(request).error(), fmt::format("cut at {} ({})", kCap, kCap + 1));
  request.url = server.url("/chunked");
  EXPECT_EQ(perform(request).error(), fmt::format("cut at {} (unannounced)", kCap));

  // A caller that refuses the status in on_head hears of it before the cap is applied.
  request.url = server.url("/refused");
  StreamHandlers handlers;
  long status = 0;
  handlers.on_head = [&status](long s, std::optional<std::uint64_t>) {
    status = s;
    return false;
  };
  handlers.stopped_text = "refused";
  EXPECT_EQ(stream(request, handlers).error(), "refused");
  EXPECT_EQ(status, 500);
}

}  // namespace
}  // namespace vorda::http
