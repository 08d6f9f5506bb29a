// Peers that never answer, stop part-way or drip: every downloader gives a stalled peer up by
// the download deadlines, in its own words, and finishes a slow one that keeps sending. Waiting
// transfers never take the threads that other commands need.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <future>

#include "downloads/region_catalogue.h"
#include "testkit/loopback_http_server.h"
#include "testkit/scoped_env.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The one-second window lets a silent peer fail within seconds, which keeps the test short. The
// connect limit is separate and covers only the time before a connection stands.
TestAppOptions short_deadlines() {
  TestAppOptions options;
  options.transfer_limits =
      http::TransferLimits{.connect_timeout = std::chrono::seconds(5),
                           .low_speed = {.bytes_per_second = 1, .window = std::chrono::seconds(1)}};
  return options;
}

// What each downloader answered: "" for success, else the error text.
struct Outcomes {
  // The order matters: the return in download_all and the expected prefixes both fill these fields
  // by position.
  std::string file, database, region, catalogue;
};

// A reply that does not come within 90 seconds becomes "no answer", so a hang fails the comparison
// instead of blocking the test. The call takes the result out of the future, so use it once for
// each one.
std::string error_of(std::future<Reply>& reply) {
  if (reply.wait_for(std::chrono::seconds(90)) != std::future_status::ready) return "no answer";
  auto r = reply.get();
  return r.ok ? "" : r.text;
}

// Runs the four downloaders at once against the routes below `base`.
Outcomes download_all(const std::string& base) {
  // Set up before the app and destroyed after it, so the base holds for the app's whole life. The
  // catalogue command passes no address of its own.
  ApiBase api(base);
  RootedApp a(short_deadlines());
  // `start` hands back a future without waiting, so this transfer and the next two are under way
  // while the region download runs.
  auto file = a.start("download_to_file",
                      {{"url", base + "/pkg.zip"}, {"relativePath", "map-tiles/x.pmtiles"}});
  auto database = a.start("ensure_db_from_zip", {{"url", base + "/pkg.zip"},
                                                 {"zipRelativePath", "poi-data/s.zip"},
                                                 {"destRelativePath", "poi-data/s.db"}});
  auto catalogue = a.start("get_available_downloads", Json::object());
  // The reply to this command only says that the download has started; how it ends is read from
  // the events below.
  auto started = a.call("download_region", {{"regionId", "ohio"},
                                            {"dataType", "routing"},
                                            {"url", base + "/pkg.zip"},
                                            {"expectedChecksum", ""}});
  EXPECT_TRUE(started.ok) << started.text;
  // Stays in place if no closing event arrives in time, and then matches neither success nor an
  // expected prefix.
  std::string region = "no end";
  a.wait_for_events(
      [&](const std::vector<shell::DeliveredEvent>& events) {
        // The scan covers the whole list it is given, so an ending delivered before the wait began
        // is still found. Payloads that do not parse are passed over.
        for (const auto& e : events) {
          auto payload = json::parse(e.payload);
          if (!payload) continue;
          if (e.name == "download-error") region = (*payload)["error"].get<std::string>();
          if (e.name == "download-progress" && (*payload)["status"] == "Complete") region = "";
        }
        return region != "no end";
      },
      std::chrono::seconds(90));
  return {error_of(file), error_of(database), region, error_of(catalogue)};
}

// Two routes for each kind, since the package and the catalogue are asked for on different paths
// and have different bodies.
struct Peer {
  const char* kind;
  HttpRoute package;
  HttpRoute catalogue;
};

// Each kind of peer lives under its own path prefix on one server, and download_all builds a new
// app for each, so no state carries over from one kind to the next.
TEST(StalledDownloads, EachDownloaderGivesUpAStalledPeerAndFinishesADrip) {
  TempDir scratch;
  make_zip(scratch.path() / "p.zip", {{"p.db", sqlite_db_bytes("dripped")}});
  const std::string zip = read_file(scratch.path() / "p.zip");
  // Valid JSON for an empty list, padded to 202 bytes. In pieces of 16 that makes 13 pieces with
  // 12 pauses of 100 ms, about 1.2 seconds, so the drip outlasts the one-second window.
  const std::string empty_list = "[" + std::string(200, ' ') + "]";
  LoopbackHttpServer server;
  const Peer peers[] = {
      {"tarpit", {.stall = true}, {.stall = true}},
      {"halt", {.body = zip, .stall_after = 100}, {.body = empty_list, .stall_after = 1}},
      // About 160 bytes a second, far above the abort's 1 byte a second, for some seconds.
      {"drip",
       {.body = zip, .piece = 16, .pause = std::chrono::milliseconds(100)},
       {.body = empty_list, .piece = 16, .pause = std::chrono::milliseconds(100)}},
  };
  for (const auto& peer : peers) {
    // The kind is part of the path, "/drip/pkg.zip" for example, so the names here and in the
    // expected table must agree.
    server.route(fmt::format("/{}/pkg.zip", peer.kind), peer.package);
    server.route(fmt::format("/{}{}", peer.kind, downloads::kCataloguePath), peer.catalogue);
  }

  struct Expected {
    const char* kind;
    Outcomes prefixes;  // each downloader's text begins so; empty: it succeeded
  };
  // The prefixes show how far a transfer got: the package downloaders word a failure before the
  // answer differently from one within the body. The catalogue uses one text for both.
  const Expected expected[] = {
      {"tarpit",
       {"HTTP request failed: ", "HTTP request failed: ", "Request failed: ",
        "Failed to fetch downloads list: "}},
      {"halt",
       {"Stream error: ", "Stream error: ", "Download error: ",
        "Failed to fetch downloads list: "}},
      {"drip", {"", "", "", ""}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.kind);
    auto outcome = download_all(server.url(std::string("/") + e.kind));
    // The pairs hold references, so `outcome` has to stay a named variable for as long as they are
    // used.
    const std::pair<const std::string&, const std::string&> pairs[] = {
        {outcome.file, e.prefixes.file},
        {outcome.database, e.prefixes.database},
        {outcome.region, e.prefixes.region},
        {outcome.catalogue, e.prefixes.catalogue}};
    for (const auto& [got, prefix] : pairs) {
      if (prefix.empty()) {
        EXPECT_EQ(got, "");
      } else {
        EXPECT_TRUE(got.starts_with(prefix)) << got;
        // The prefix alone would also fit other failures; this makes sure that the speed limit
        // ended the transfer.
        EXPECT_NE(got.find("too slow"), std::string::npos) << got;
      }
    }
  }
}

// Each stalled transfer holds a socket on both ends.
bool enough_descriptors(rlim_t wanted) {
  // Raises the soft limit when needed, but not beyond the hard one, and the new limit stays for
  // the rest of the process. The caller asks for 4 * 600 = 2400, twice the 1200 sockets that the
  // transfers hold, which leaves room for other files.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(StalledDownloads, SixHundredAtOnceLeaveTaskCommandsAnswering) {
  constexpr int kStalled = 600;
  if (!enough_descriptors(4 * kStalled)) GTEST_SKIP() << "too few file descriptors allowed";
  // The program's own deadlines: none of the transfers ends by itself while the test runs.
  RootedApp a;
  // Held by pointer so that the test can destroy the server while the app is still running.
  auto server = std::make_unique<LoopbackHttpServer>();
  server->route("/tarpit", {.stall = true});
  std::vector<std::future<Reply>> downloads;
  for (int i = 0; i < kStalled; ++i)
    downloads.push_back(a.start("download_to_file", {{"url", server->url("/tarpit")},
                                                     {"relativePath", fmt::format("s/{}", i)}}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (server->requests().size() < kStalled && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server->requests().size(), std::size_t{kStalled});

  // Asked while the downloads are still pending. No download has the id "x", so "null" is the
  // right answer, and what counts is that it comes within 30 seconds.
  auto ping = a.invoke("get_download_progress", R"({"downloadId":"x"})", std::chrono::seconds(30));
  EXPECT_TRUE(ping.answered);
  EXPECT_EQ(ping.text, "null");

  server.reset();  // cuts every stalled connection
  // Once the server is gone each download must end with an error; one left hanging would show up
  // as "no answer".
  for (auto& d : downloads) {
    auto text = error_of(d);
    EXPECT_TRUE(text.starts_with("HTTP request failed: ")) << text;
  }
  EXPECT_EQ(a.invoke("get_download_progress", R"({"downloadId":"x"})").text, "null");
}

}  // namespace
}  // namespace vorda::testkit
