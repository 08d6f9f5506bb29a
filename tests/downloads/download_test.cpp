/*
 * Tests of downloading one URL into a file under the data root, from the rule that thins out
 * progress events up to the finished file. The rule and the event payload are checked alone with
 * plain numbers; the other tests send the "download_to_file" command through a rooted app to a
 * loopback server whose routes set status, framing, piece size and break-off point. They then
 * compare the reply, the recorded progress events and the bytes on disk. A route has to be
 * registered before the command runs, and events are read once the call has returned.
 */
#include <gtest/gtest.h>

#include "downloads/download_progress.h"
#include "testkit/loopback_http_server.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using downloads::kDownloadToFileProgress;
using json::Json;
using Framing = HttpRoute::Framing;

// Plays a transfer of `body` bytes in steps of `chunk` against a fresh rule and returns the
// running counts at which it wants a report. `total` is the announced length, 0 when there is
// none, and may differ from `body`. `chunk` must not be 0, or the count would never grow and the
// loop never end.
std::vector<std::uint64_t> reported_counts(std::uint64_t total, std::uint64_t body,
                                           std::uint64_t chunk) {
  downloads::ProgressRule rule(total);
  std::vector<std::uint64_t> out;
  for (std::uint64_t n = 0; n < body;) {
    // The last step is clipped to the body: 10 MiB in steps of 1000000 ends with 10485760, not
    // 11000000.
    n = std::min(body, n + chunk);
    if (rule.should_report(n)) out.push_back(n);
  }
  return out;
}

TEST(ProgressRule, ReportsEachWholePercentOnceWithAKnownTotal) {
  EXPECT_EQ(reported_counts(1000, 1000, 5).size(), 101u);  // 0% at 5 bytes .. 100%
  // Each step of 100 bytes jumps ten percent, and the percents jumped over are not made up for
  // later.
  EXPECT_EQ(reported_counts(1000, 1000, 100),
            (std::vector<std::uint64_t>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
  EXPECT_EQ(reported_counts(1000, 1000, 1000), (std::vector<std::uint64_t>{1000}));
  // More than announced keeps reporting past 100.
  EXPECT_EQ(reported_counts(100, 300, 100), (std::vector<std::uint64_t>{100, 200, 300}));
}

TEST(ProgressRule, ReportsEveryFourMebibytesWithoutATotal) {
  constexpr std::uint64_t kTen = 10 * 1024 * 1024;
  // 64 chunks of 65536 bytes land exactly on 4194304. The 2097152 bytes after the second report
  // are less than a step, so the end of the body brings no report of its own.
  EXPECT_EQ(reported_counts(0, kTen, 65536), (std::vector<std::uint64_t>{4194304, 8388608}));
  // The first chunk that reaches the step since the last report, not the step itself.
  EXPECT_EQ(reported_counts(0, kTen, 1000000), (std::vector<std::uint64_t>{5000000, 10000000}));
  // One byte short of 4 MiB stays silent.
  EXPECT_TRUE(reported_counts(0, 4194303, 1).empty());
}

TEST(ProgressPayload, HoldsItsFiveKeysInOrder) {
  // The long fraction pins the order of the arithmetic: 333 / 1000 * 100 gives 33.300000000000004
  // as a double, while 333 * 100 / 1000 would print 33.3. Inside the raw string the two
  // backslashes are JSON's escape for the single one in the path.
  EXPECT_EQ(
      json::dump(downloads::progress_payload(1000, "a\\b.pmtiles", 333, "downloading")),
      R"({"downloaded":333,"percent":33.300000000000004,"relativePath":"a\\b.pmtiles","status":"downloading","total":1000})");
  // Without a total there is nothing to divide by, so percent stays 0.0 even for "complete".
  EXPECT_EQ(json::dump(downloads::progress_payload(0, "x", 5, "complete")),
            R"({"downloaded":5,"percent":0.0,"relativePath":"x","status":"complete","total":0})");
}

struct Download {
  Reply reply;
  std::vector<Json> events;
};

// Sends the command and collects the progress events after it has returned, so a test sees the
// reply and the events together.
Download download(RootedApp& a, const std::string& url, const std::string& relative) {
  Download d;
  d.reply = a.call("download_to_file", {{"url", url}, {"relativePath", relative}});
  d.events = a.events_named(kDownloadToFileProgress);
  return d;
}

// The bytes repeat every 251, which does not divide evenly into the 100-byte pieces used below, so
// a piece lost, doubled or swapped changes the content and not just the length.
std::string thousand_bytes() {
  std::string s(1000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(DownloadToFile, WithALengthReportsEachWholePercentThenComplete) {
  RootedApp a;
  LoopbackHttpServer server;
  HttpRoute route;
  route.body = thousand_bytes();
  // Ten pieces with a pause between them give the client a chance to read them apart. The checks
  // below still hold when several pieces arrive in one read.
  route.piece = 100;
  route.pause = std::chrono::milliseconds(20);
  server.route("/tiles.pmtiles", route);
  // The event names the path exactly as sent, backslash included.
  auto d = download(a, server.url("/tiles.pmtiles"), "map-tiles\\tiles.pmtiles");
  ASSERT_TRUE(d.reply.ok) << d.reply.text;
  EXPECT_EQ(d.reply.text, "1000");
  EXPECT_EQ(read_file(a.root() / "map-tiles/tiles.pmtiles"), route.body);

  ASSERT_GE(d.events.size(), 3u);
  EXPECT_EQ(
      json::dump(d.events.front()),
      R"({"downloaded":0,"percent":0.0,"relativePath":"map-tiles\\tiles.pmtiles","status":"downloading","total":1000})");
  EXPECT_EQ(
      json::dump(d.events.back()),
      R"({"downloaded":1000,"percent":100.0,"relativePath":"map-tiles\\tiles.pmtiles","status":"complete","total":1000})");
  // Looks only at the events between the opening one and "complete", which were checked above.
  std::uint64_t previous = 0;
  for (std::size_t i = 1; i + 1 < d.events.size(); ++i) {
    auto& e = d.events[i];
    EXPECT_EQ(e["status"], "downloading");
    auto count = e["downloaded"].get<std::uint64_t>();
    // With a total of 1000, one percent is 10 bytes, so dividing the count by 10 gives its whole
    // percent. Starting from 0, a first report below 10 bytes would fail.
    EXPECT_GT(count / 10, previous / 10) << "one event per whole percent";
    EXPECT_DOUBLE_EQ(e["percent"].get<double>(), static_cast<double>(count) / 1000.0 * 100.0);
    previous = count;
  }
  EXPECT_EQ(previous, 1000u) << "the last chunk reaches 100 percent";
}

TEST(DownloadToFile, WithoutALengthReportsStartAndCompleteOnly) {
  // Neither framing announces a length: one body ends with the connection, the other with a
  // zero-sized chunk. Both must look the same to the listener.
  for (Framing framing : {Framing::Close, Framing::Chunked}) {
    RootedApp a;
    LoopbackHttpServer server;
    HttpRoute route;
    route.body = thousand_bytes();
    route.framing = framing;
    route.piece = 100;
    route.pause = std::chrono::milliseconds(5);
    server.route("/a.bin", route);
    auto d = download(a, server.url("/a.bin"), "a.bin");
    ASSERT_EQ(d.reply.text, "1000");
    EXPECT_EQ(read_file(a.root() / "a.bin"), route.body);
    // 1000 bytes are far below the 4 MiB step, so no report falls between start and end, and the
    // total stays 0 even when the size is finally known.
    EXPECT_EQ(
        a.raw_events_named(kDownloadToFileProgress),
        (std::vector<std::string>{
            R"({"downloaded":0,"percent":0.0,"relativePath":"a.bin","status":"downloading","total":0})",
            R"({"downloaded":1000,"percent":0.0,"relativePath":"a.bin","status":"complete","total":0})"}));
  }
}

TEST(DownloadToFile, WithoutALengthReportsEveryFourMebibytes) {
  RootedApp a;
  LoopbackHttpServer server;
  HttpRoute route;
  route.generated_size = 10 * 1024 * 1024;
  route.framing = Framing::Chunked;
  route.piece = 300000;
  server.route("/big.bin", route);
  auto d = download(a, server.url("/big.bin"), "big.bin");
  ASSERT_EQ(d.reply.text, std::to_string(*route.generated_size));
  // Start, two steps and "complete". Even with the largest overshoot allowed below, the second
  // step comes by 8988608 bytes, inside the 10485760 sent, and a third would need at least
  // 12582912.
  ASSERT_EQ(d.events.size(), 4u);
  std::uint64_t first = d.events[1]["downloaded"], second = d.events[2]["downloaded"];
  EXPECT_GE(first, 4194304u);
  // A report carries the count of the read that crossed the step, so it may overshoot; the bound
  // allows for less than one 300000-byte piece.
  EXPECT_LT(first, 4194304u + 300000u);
  EXPECT_GE(second - first, 4194304u);
  EXPECT_LT(second - first, 4194304u + 300000u);
  EXPECT_EQ(d.events[3]["status"], "complete");
  EXPECT_EQ(d.events[3]["percent"], 0.0);
  EXPECT_EQ(fs::file_size(a.root() / "big.bin"), *route.generated_size);
}

TEST(DownloadToFile, ANonSuccessAnswerLeavesAnExistingFileAlone) {
  RootedApp a;
  LoopbackHttpServer server;
  write_file(a.root() / "map-tiles/old.pmtiles", "old content");
  HttpRoute missing;
  missing.status = 404;
  missing.body = "not here";
  server.route("/old.pmtiles", missing);
  auto d = download(a, server.url("/old.pmtiles"), "map-tiles/old.pmtiles");
  EXPECT_FALSE(d.reply.ok);
  EXPECT_EQ(d.reply.text, "HTTP 404");
  EXPECT_EQ(read_file(a.root() / "map-tiles/old.pmtiles"), "old content");
  EXPECT_TRUE(d.events.empty());

  // The parent folder is created even though the answer is a 404; only the file is missing.
  auto other = download(a, server.url("/elsewhere"), "new-folder/x.bin");
  EXPECT_EQ(other.reply.text, "HTTP 404");
  EXPECT_TRUE(fs::is_directory(a.root() / "new-folder"));
  EXPECT_FALSE(fs::exists(a.root() / "new-folder/x.bin"));
}

// Only a whole body takes the target's place: a cut one leaves the old file and no leftover.
TEST(DownloadToFile, ABodyThatBreaksOffIsAStreamErrorAndKeepsTheOldFile) {
  RootedApp a;
  LoopbackHttpServer server;
  HttpRoute route;
  route.body = thousand_bytes();
  // The header still announces 1000 bytes, but the connection ends after 500.
  route.break_after = 500;
  server.route("/cut.bin", route);
  write_file(a.root() / "maps/cut.bin", "old content");
  auto d = download(a, server.url("/cut.bin"), "maps/cut.bin");
  EXPECT_FALSE(d.reply.ok);
  EXPECT_TRUE(d.reply.text.starts_with("Stream error: ")) << d.reply.text;
  EXPECT_EQ(read_file(a.root() / "maps/cut.bin"), "old content");
  // Counts the entries of the folder: the old file alone, so the partial body is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(a.root() / "maps"), fs::directory_iterator()), 1);
  ASSERT_FALSE(d.events.empty());
  EXPECT_EQ(d.events.front()["downloaded"], 0);
  for (auto& e : d.events) EXPECT_EQ(e["status"], "downloading");

  // The same path downloaded whole replaces it.
  route.break_after.reset();
  // The server keeps its own copy of a route, so the changed one must be registered again.
  server.route("/cut.bin", route);
  EXPECT_EQ(download(a, server.url("/cut.bin"), "maps/cut.bin").reply.text, "1000");
  EXPECT_EQ(read_file(a.root() / "maps/cut.bin"), route.body);
}

// A stored body is the file as published: no encoding is offered, none is undone.
TEST(DownloadToFile, AsksForTheBodyAsStored) {
  RootedApp a;
  LoopbackHttpServer server;
  HttpRoute route;
  route.body = "\x1f\x8b not really gzip";
  route.headers = "Content-Encoding: gzip\r\n";
  server.route("/as-stored.bin", route);
  auto d = download(a, server.url("/as-stored.bin"), "as-stored.bin");
  EXPECT_EQ(d.reply.text, std::to_string(route.body.size()));
  EXPECT_EQ(read_file(a.root() / "as-stored.bin"), route.body);
}

TEST(DownloadToFile, RefusalsAndConnectionFailures) {
  RootedApp a;
  LoopbackHttpServer server;
  server.route("/x", HttpRoute{});
  auto outside = download(a, server.url("/x"), "../x.bin");
  EXPECT_TRUE(outside.reply.text.starts_with("Path is outside the data directory"))
      << outside.reply.text;
  EXPECT_TRUE(server.requests().empty());

  // Nothing is expected to listen on port 1, so the connection is refused. An address that cannot
  // be parsed gets the same message prefix.
  auto refused = download(a, "http://127.0.0.1:1/x", "x.bin");
  EXPECT_TRUE(refused.reply.text.starts_with("HTTP request failed: ")) << refused.reply.text;
  auto bad_url = download(a, "not a url", "x.bin");
  EXPECT_TRUE(bad_url.reply.text.starts_with("HTTP request failed: ")) << bad_url.reply.text;
  // The opening event waits for a successful answer, so failures before that point report nothing.
  EXPECT_TRUE(a.events_named(kDownloadToFileProgress).empty());

  // The request itself would succeed here, so the error comes from the target being a folder.
  fs::create_directory(a.root() / "folder");
  auto folder = download(a, server.url("/x"), "folder");
  EXPECT_EQ(folder.reply.text, "Failed to create file: Is a directory");
}

// An empty body is a success, not a failed transfer: the old content is replaced by nothing, and
// only the start and "complete" events appear.
TEST(DownloadToFile, AnEmptyBodyMakesAnEmptyFile) {
  RootedApp a;
  LoopbackHttpServer server;
  server.route("/empty", HttpRoute{});
  write_file(a.root() / "e.bin", "old");
  auto d = download(a, server.url("/empty"), "e.bin");
  EXPECT_EQ(d.reply.text, "0");
  EXPECT_EQ(read_file(a.root() / "e.bin"), "");
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[1]["status"], "complete");
}

}  // namespace
}  // namespace vorda::testkit
