/*
 * Checks how the online status command turns the outcome of a health request into true or false,
 * with a loopback server in place of the real service. The table cases share one server and point
 * the API base at different path prefixes, so the prefix picks the status that comes back. Two
 * further tests cover a port where nothing listens and a server that takes the request but never
 * replies.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include "testkit/case_name.h"
#include "testkit/loopback_http_server.h"
#include "testkit/scoped_env.h"
#include "testkit/test_app.h"

namespace vorda {
namespace {

using testkit::ApiBase;
using testkit::LoopbackHttpServer;
using testkit::TestApp;

struct StatusCase {
  const char* what;
  const char* prefix;  // the base path on the loopback server
  const char* answer;
};

class OnlineStatus : public ::testing::TestWithParam<StatusCase> {
 protected:
  static void SetUpTestSuite() {
    // Built once for the suite, so its request record is shared by the cases as well.
    server_ = new LoopbackHttpServer({
        {"/ok/api/v1/health", {.status = 200}},
        {"/no-content/api/v1/health", {.status = 204}},
        {"/edge/api/v1/health", {.status = 299}},
        {"/choices/api/v1/health", {.status = 300}},
        {"/missing/api/v1/health", {.status = 404}},
        {"/down/api/v1/health", {.status = 503}},
        {"/moved/api/v1/health",
         {.status = 302, .headers = "Location: /no-content/api/v1/health\r\n"}},
        {"/moved-away/api/v1/health",
         {.status = 301, .headers = "Location: /down/api/v1/health\r\n"}},
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static LoopbackHttpServer* server_;
};
LoopbackHttpServer* OnlineStatus::server_ = nullptr;

TEST_P(OnlineStatus, AnswersWhetherTheHealthCheckSucceeded) {
  const auto& c = GetParam();
  // Declared before the application, so the base address is in place when that is created and
  // outlives it.
  ApiBase base(server_->url(c.prefix));
  TestApp t;
  auto reply = t.invoke("check_online_status");
  ASSERT_TRUE(reply.answered);
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, c.answer);
  auto seen = server_->requests();
  // Calling back() on an empty vector is undefined, hence the assertion. Only the last request is
  // looked at, because a redirect adds a second one.
  ASSERT_FALSE(seen.empty());
  // Also after a redirect the request stays a HEAD of the health path.
  EXPECT_EQ(seen.back().substr(0, 5), "HEAD ");
  EXPECT_TRUE(seen.back().ends_with("/api/v1/health")) << seen.back();
}

// 299 and 300 mark the upper edge of success. Redirects are followed and the final status decides:
// 302 to 204 gives true, 301 to 503 gives false.
INSTANTIATE_TEST_SUITE_P(
    Statuses, OnlineStatus,
    ::testing::Values(StatusCase{"200", "/ok", "true"}, StatusCase{"204", "/no-content", "true"},
                      StatusCase{"299", "/edge", "true"}, StatusCase{"300", "/choices", "false"},
                      StatusCase{"404", "/missing", "false"}, StatusCase{"503", "/down", "false"},
                      StatusCase{"redirect to 204", "/moved", "true"},
                      StatusCase{"redirect to 503", "/moved-away", "false"}),
    [](const auto& info) { return testkit::case_name(info.param.what); });

TEST(OnlineStatusFailures, NothingListeningAnswersFalse) {
  std::string base;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port; the acceptor closes at the end of the block, so
    // connections to that port are then refused.
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    base = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  }
  ApiBase api(base);
  TestApp t;
  EXPECT_EQ(t.invoke("check_online_status").text, "false");
}

TEST(OnlineStatusFailures, AServerThatNeverAnswersGivesFalseAfterFiveSeconds) {
  LoopbackHttpServer server({{"/stall/api/v1/health", {.stall = true}}});
  ApiBase api(server.url("/stall"));
  TestApp t;
  auto start = std::chrono::steady_clock::now();
  // The wait has to exceed the command's own five seconds, or the reply would count as missing.
  auto reply = t.invoke("check_online_status", "{}", std::chrono::seconds(15));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply.answered);
  EXPECT_EQ(reply.text, "false");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"HEAD /stall/api/v1/health"});
  // The request really waited for the time-out, and no longer than it.
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LE(took, std::chrono::milliseconds(6500));
}

}  // namespace
}  // namespace vorda
