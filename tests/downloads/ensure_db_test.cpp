#include <gtest/gtest.h>

#include "downloads/download_progress.h"
#include "loopback_http_server.h"
#include "rooted_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using downloads::kDownloadToFileProgress;

struct EnsureFixture {
  RootedApp a;
  LoopbackHttpServer server;
  const fs::path dest = a.root.path() / "poi-data/search.db";

  EnsureFixture() {
    TempDir scratch;
    make_zip(scratch.path() / "s.zip",
             {{"readme.txt", "r"}, {"db/search.db", sqlite_db_bytes("fresh")}});
    HttpRoute route;
    route.body = read_file(scratch.path() / "s.zip");
    server.route("/s.zip", route);
  }

  Reply ensure(const std::string& path = "/s.zip") {
    return a.t.invoke("ensure_db_from_zip", args({{"url", server.url(path)},
                                                  {"zipRelativePath", "poi-data/search.zip"},
                                                  {"destRelativePath", "poi-data/search.db"}}));
  }
};

TEST(EnsureDbFromZip, KeepsASoundDatabaseWithoutARequest) {
  for (std::string content : {sqlite_db_bytes("kept"), std::string()}) {
    EnsureFixture f;
    write_file(f.dest, content);
    auto r = f.ensure();
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value, f.dest.string());
    EXPECT_EQ(f.server.requests(), 0);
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
    EXPECT_FALSE(fs::exists(f.a.root.path() / "poi-data/search.zip"));
    auto events = f.a.events_named(kDownloadToFileProgress);
    ASSERT_GE(events.size(), 2u);
    for (auto& e : events) EXPECT_EQ(e["relativePath"], "poi-data/search.zip");
    EXPECT_EQ(events.back()["status"], "complete");
  }
}

TEST(EnsureDbFromZip, AFailedDownloadAfterRemovalLeavesNoDatabase) {
  EnsureFixture f;
  write_file(f.dest, "garbage that is not sqlite at all, long enough to tell.");
  auto r = f.ensure("/missing.zip");
  EXPECT_EQ(r.text, "HTTP 404");
  EXPECT_FALSE(fs::exists(f.dest));
}

TEST(EnsureDbFromZip, AZipWithoutADatabaseIsKept) {
  EnsureFixture f;
  TempDir scratch;
  make_zip(scratch.path() / "n.zip", {{"readme.txt", "r"}});
  HttpRoute route;
  route.body = read_file(scratch.path() / "n.zip");
  f.server.route("/n.zip", route);
  EXPECT_EQ(f.ensure("/n.zip").text, "no .db entry found in zip");
  EXPECT_TRUE(fs::exists(f.a.root.path() / "poi-data/search.zip"));
  EXPECT_FALSE(fs::exists(f.dest));
}

}  // namespace
}  // namespace vorda::testkit
