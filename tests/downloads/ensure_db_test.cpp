/*
 * Tests of the command that makes sure a SQLite search database exists, fetching and unpacking a
 * zip when it does not. Each test builds a fixture with its own data root and loopback server,
 * puts a sound, broken or absent database in place, and calls the command. The outcome is read
 * from the reply, the database and zip on disk, the progress events and the log. Together they fix
 * the order of the steps: path check, integrity check, removal, download, unpacking, removal of
 * the zip.
 */
#include <gtest/gtest.h>

#include "downloads/download_progress.h"
#include "support/logging.h"
#include "testkit/log_capture.h"
#include "testkit/loopback_http_server.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using downloads::kDownloadToFileProgress;

// `dest` is computed from `a`, so `a` has to stay declared before it.
struct EnsureFixture {
  RootedApp a;
  LoopbackHttpServer server;
  const fs::path dest = a.root() / "poi-data/search.db";
  std::size_t zip_size = 0;

  // The database lies in a subfolder behind another entry, so it must be found by its ending
  // rather than by position or full path. The route holds the zip's bytes in memory, so the
  // scratch folder may go when the constructor ends.
  EnsureFixture() {
    TempDir scratch;
    make_zip(scratch.path() / "s.zip",
             {{"readme.txt", "r"}, {"db/search.db", sqlite_db_bytes("fresh")}});
    HttpRoute route;
    route.body = read_file(scratch.path() / "s.zip");
    zip_size = route.body.size();
    server.route("/s.zip", route);
  }

  Reply ensure(const std::string& path = "/s.zip") {
    return a.call("ensure_db_from_zip", {{"url", server.url(path)},
                                         {"zipRelativePath", "poi-data/search.zip"},
                                         {"destRelativePath", "poi-data/search.db"}});
  }
};

TEST(EnsureDbFromZip, KeepsASoundDatabaseWithoutARequest) {
  // The empty string stands for a zero-byte file, which SQLite takes as a valid empty database, so
  // it too must be kept.
  for (std::string content : {sqlite_db_bytes("kept"), std::string()}) {
    EnsureFixture f;
    write_file(f.dest, content);
    auto r = f.ensure();
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value, f.dest.string());
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_TRUE(f.a.events_named(kDownloadToFileProgress).empty());
    EXPECT_EQ(read_file(f.dest), content);
  }
}

TEST(EnsureDbFromZip, ReplacesAnUnsoundDatabaseAndRemovesTheZip) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "unsound database present" : "no database");
    EnsureFixture f;
    if (present) write_file(f.dest, "garbage that is not sqlite at all, long enough to tell.");
    auto r = f.ensure();
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value, f.dest.string());
    EXPECT_EQ(sqlite_db_mark(f.dest), "fresh");
    EXPECT_FALSE(fs::exists(f.a.root() / "poi-data/search.zip"));
    auto events = f.a.events_named(kDownloadToFileProgress);
    ASSERT_GE(events.size(), 2u);
    // Progress names the zip being transferred, not the database the caller asked for.
    for (auto& e : events) EXPECT_EQ(e["relativePath"], "poi-data/search.zip");
    EXPECT_EQ(events.back()["status"], "complete");
  }
}

TEST(EnsureDbFromZip, LogsTheCheckTheDownloadAndTheUnpacking) {
  EnsureFixture f;
  write_file(f.dest, "garbage that is not sqlite at all, long enough to tell.");
  LogCapture capture("", spdlog::level::info);
  ASSERT_TRUE(f.ensure().ok);
  auto lines = capture.written();
  auto quoted = [](const fs::path& p) { return log::debug_quoted(p.string()); };
  const std::vector<std::string> expected = {
      "Search DB at " + quoted(f.dest) + " failed integrity check; deleting and re-downloading",
      "Downloaded " + std::to_string(f.zip_size) + " bytes to " +
          quoted(f.a.root() / "poi-data/search.zip"),
      "Unzipped \"poi-data/search.zip\" -> " + quoted(f.dest)};
  // Stops before the loop could index past the captured lines, and also fails on an additional
  // line at this level.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(lines[i].find(expected[i]) != std::string::npos) << lines[i];
}

TEST(EnsureDbFromZip, RefusesADestinationOutsideTheRoot) {
  EnsureFixture f;
  // The zip path is acceptable here, so the refusal is due to the destination alone and must come
  // before the download.
  auto r = f.a.call("ensure_db_from_zip", {{"url", f.server.url("/s.zip")},
                                           {"zipRelativePath", "s.zip"},
                                           {"destRelativePath", "../s.db"}});
  EXPECT_TRUE(r.text.starts_with("Path is outside the data directory")) << r.text;
  EXPECT_TRUE(f.server.requests().empty());
}

// The broken database is deleted before the download starts, so a 404 leaves neither the old file
// nor a new one.
TEST(EnsureDbFromZip, AFailedDownloadAfterRemovalLeavesNoDatabase) {
  EnsureFixture f;
  write_file(f.dest, "garbage that is not sqlite at all, long enough to tell.");
  auto r = f.ensure("/missing.zip");
  EXPECT_EQ(r.text, "HTTP 404");
  EXPECT_FALSE(fs::exists(f.dest));
}

// The zip is removed only after a successful unpacking; when no entry fits, it stays on disk and
// no database is created.
TEST(EnsureDbFromZip, AZipWithoutADatabaseIsKept) {
  EnsureFixture f;
  TempDir scratch;
  make_zip(scratch.path() / "n.zip", {{"readme.txt", "r"}});
  HttpRoute route;
  route.body = read_file(scratch.path() / "n.zip");
  f.server.route("/n.zip", route);
  EXPECT_EQ(f.ensure("/n.zip").text, "no .db entry found in zip");
  EXPECT_TRUE(fs::exists(f.a.root() / "poi-data/search.zip"));
  EXPECT_FALSE(fs::exists(f.dest));
}

}  // namespace
}  // namespace vorda::testkit
