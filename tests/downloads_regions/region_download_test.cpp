/*
 * Runs download_region from the command to the file on disk, with a loopback server sending whole,
 * cut, wrong or missing bodies. The command answers as soon as its task has started, so the tests
 * wait for the events that the task sends and then look at both the events and the type folder. A
 * good run reports Downloading, Verifying and Complete; a failed one ends in a single
 * download-error and leaves any earlier package as it was. Refusals made before the task starts
 * come back in the reply itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "data_dir/data_root.h"
#include "downloads/region_download.h"
#include "testkit/files.h"
#include "testkit/loopback_http_server.h"
#include "testkit/test_app.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Waits until the download has sent its last event ("Complete" or an error).
std::vector<Json> events_until_done(RootedApp& a) {
  // Gives up after 20 seconds; the failure is then recorded without ending the test, and the
  // returned list is empty.
  const bool done = a.wait_for_events(
      [](const std::vector<shell::DeliveredEvent>& events) {
        // Only the newest progress event counts. Downloading and Verifying are progress events
        // too, so the wait goes on until the newest one says Complete.
        const shell::DeliveredEvent* last_progress = nullptr;
        for (const auto& e : events) {
          // A failed download never reports Complete, so waiting for that status alone would run
          // into the timeout.
          if (e.name == "download-error") return true;
          if (e.name == "download-progress") last_progress = &e;
        }
        if (!last_progress) return false;
        auto payload = json::parse(last_progress->payload);
        return payload && (*payload)["status"] == "Complete";
      },
      std::chrono::seconds(20));
  if (!done) ADD_FAILURE() << "download did not finish";
  return done ? a.events_named("download-progress") : std::vector<Json>{};
}

// An ok reply means only that the task has started; a later failure shows up as a download-error
// event. With an empty checksum the download completes whatever its digest is.
Reply start(RootedApp& a, const std::string& url, const std::string& checksum,
            const std::string& type = "routing") {
  return a.call(
      "download_region",
      {{"regionId", "ohio"}, {"dataType", type}, {"url", url}, {"expectedChecksum", checksum}});
}

TEST(RegionArchiveName, KeepsOnlyPlainFileNames) {
  using downloads::archive_file_name;
  // The name is whatever follows the last slash, query included. When that is empty, a dot name,
  // or holds a backslash or colon, the fixed name download.tar takes its place.
  EXPECT_EQ(archive_file_name("http://h/a/ohio.tar"), "ohio.tar");
  EXPECT_EQ(archive_file_name("http://h/a/ohio.tar?sig=1"), "ohio.tar?sig=1");
  for (const char* url :
       {"http://h/a/", "http://h/..", "http://h/.", "http://h/a\\b", "http://h/c:d"})
    EXPECT_EQ(archive_file_name(url), "download.tar") << url;
}

TEST(RegionDownload, StreamsReportsAndVerifies) {
  LoopbackHttpServer server;
  server.route("/ohio.tar", {.generated_size = 250000, .piece = 16384});
  RootedApp a;
  auto r = start(a, server.url("/ohio.tar"), "");
  ASSERT_TRUE(r.ok) << r.text;
  // The download's id joins region and type, and the events carry this id in region_id, not the
  // bare "ohio".
  EXPECT_EQ(r.value, Json("ohio_routing"));
  auto events = events_until_done(a);
  // The opening event, at least one step, Verifying and Complete make four; the indexing below
  // relies on this.
  ASSERT_GE(events.size(), 4u);
  // Comparing raw text also pins the field order and the number form, such as 0.0 for percent.
  EXPECT_EQ(
      a.raw_events_named("download-progress").front(),
      R"({"region_id":"ohio_routing","downloaded_bytes":0,"total_bytes":250000,"percent":0.0,"speed_bytes_per_sec":0,"eta_seconds":null,"status":"Downloading"})");
  // Socket reads need not follow the server's pieces, so only the step rule is checked.
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["status"], "Downloading");
    EXPECT_GT(events[i]["downloaded_bytes"].get<std::uint64_t>(),
              events[i - 1]["downloaded_bytes"].get<std::uint64_t>());
  }
  EXPECT_EQ(
      a.raw_events_named("download-progress").back(),
      R"({"region_id":"ohio_routing","downloaded_bytes":250000,"total_bytes":250000,"percent":100.0,"speed_bytes_per_sec":0,"eta_seconds":null,"status":"Complete"})");
  EXPECT_EQ(events[events.size() - 2]["status"], "Verifying");
  EXPECT_EQ(fs::file_size(a.root() / "routing-tiles" / "ohio.tar"), 250000u);
  EXPECT_TRUE(a.events_named("download-error").empty());

  // The digest of the stored file, in upper case, passes; a wrong one fails after "Verifying".
  auto digest = a.call("verify_region_checksum",
                       {{"regionId", "ohio"}, {"dataType", "routing"}, {"expectedChecksum", ""}});
  // An empty expected digest matches nothing in this command, although it let the download above
  // complete.
  EXPECT_EQ(digest.value, Json(false));
}

TEST(RegionDownload, ChecksumMatchAndMismatch) {
  LoopbackHttpServer server;
  server.route("/hello.tar", {.body = "hello\n"});
  // Given in upper case and still accepted; the mismatch message below prints the same digest in
  // lower case.
  const std::string digest = "5891B5B522D5DF086D0FF0B110FBD9D21BB4FC7163AF34D08286A2E846F6BE03";
  {
    RootedApp a;
    ASSERT_TRUE(start(a, server.url("/hello.tar"), digest, "map").ok);
    events_until_done(a);
    EXPECT_TRUE(a.events_named("download-error").empty());
  }
  // A new app, so that the good run's events cannot mix with the one error expected here.
  RootedApp a;
  ASSERT_TRUE(start(a, server.url("/hello.tar"), std::string(64, 'a'), "map").ok);
  auto events = events_until_done(a);
  auto errors = a.events_named("download-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(
      errors[0],
      (Json{{"download_id", "ohio_map"},
            {"error", "Checksum mismatch: expected " + std::string(64, 'a') + ", got " +
                          "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"}}));
  // The mismatch is found after Verifying was reported, and no further progress event follows it.
  EXPECT_EQ(events.back()["status"], "Verifying");
  EXPECT_FALSE(fs::exists(a.root() / "map-tiles" / "hello.tar"));
}

// A package on disk is replaced only by a whole body with the expected digest.
TEST(RegionDownload, AFailedDownloadLeavesTheGoodPackage) {
  LoopbackHttpServer server;
  server.route("/missing/ohio.tar", {.status = 404, .body = "<html>not here</html>"});
  // The connection breaks after 120000 of 300000 bytes, so this failure comes in the middle of the
  // body, unlike the 404.
  server.route("/cut/ohio.tar", {.generated_size = 300000, .break_after = 120000});
  server.route("/other/ohio.tar", {.body = "other\n"});
  struct Case {
    const char* path;
    std::string checksum;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"/missing/ohio.tar", "", "Request failed: HTTP 404"},
      {"/cut/ohio.tar", "", "Download error: "},
      {"/other/ohio.tar", std::string(64, 'b'), "Checksum mismatch: expected "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RootedApp a;
    const fs::path package = a.root() / "routing-tiles" / "ohio.tar";
    // Every path in the table ends in ohio.tar, so each download aims at this very file.
    fs::create_directories(package.parent_path());
    { std::ofstream(package, std::ios::binary) << "the good package"; }
    ASSERT_TRUE(start(a, server.url(c.path), c.checksum).ok);
    events_until_done(a);
    auto errors = a.events_named("download-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0]["error"].get<std::string>().starts_with(c.error_prefix))
        << errors[0]["error"];
    for (const auto& e : a.events_named("download-progress")) EXPECT_NE(e["status"], "Complete");
    std::ifstream in(package, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the good package");
    // One entry means that no partial or temporary file stays beside the package.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(package.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(RegionDownload, RefusesBeforeStartingATask) {
  RootedApp a;
  // Type names are case-sensitive, and a refused one creates no folder.
  EXPECT_EQ(start(a, "http://127.0.0.1:1/x", "", "Map").text, "Invalid data type: Map");
  EXPECT_FALSE(fs::exists(a.root() / "map-tiles"));
  TestApp unrooted;
  EXPECT_EQ(
      unrooted
          .call("download_region",
                {{"regionId", "o"}, {"dataType", "map"}, {"url", "u"}, {"expectedChecksum", ""}})
          .text,
      data_dir::kStillInitializing);
  // With a valid type and a data root the task does start, so the refused connection is reported
  // by event, not in the reply.
  auto failed = start(a, "http://127.0.0.1:1/x.tar", "");
  ASSERT_TRUE(failed.ok);
  events_until_done(a);
  auto errors = a.events_named("download-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0]["error"].get<std::string>().starts_with("Request failed: "));
  EXPECT_FALSE(fs::exists(a.root() / "routing-tiles" / "x.tar"));
}

TEST(RegionDownload, RefusesALinkAtTheArchiveName) {
  RootedApp a;
  TempDir outside;
  fs::create_directories(a.root() / "map-tiles");
  write_file(a.root() / "victim.txt", "victim");
  // The target does not exist: opening the link for writing would create "made" outside the data
  // root.
  fs::create_symlink(outside.path() / "made", a.root() / "map-tiles" / "dangling.tar");
  // This target lies inside the data root, yet it is refused as well, since writing through the
  // link would overwrite victim.txt.
  fs::create_symlink(a.root() / "victim.txt", a.root() / "map-tiles" / "inside.tar");
  for (const char* name : {"dangling.tar", "inside.tar"}) {
    auto r = start(a, std::string("http://127.0.0.1:1/") + name, "", "map");
    EXPECT_EQ(r.text, "Failed to create directory: path is outside the data directory") << name;
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(read_file(a.root() / "victim.txt"), "victim");
}

TEST(RegionDownload, CancelAndProgressAnswerNull) {
  RootedApp a;
  // No download with this id was started, and both commands still answer null instead of an error.
  EXPECT_EQ(a.call("cancel_download", {{"downloadId", "x"}}).text, "null");
  EXPECT_EQ(a.call("get_download_progress", {{"downloadId", "x"}}).text, "null");
}

}  // namespace
}  // namespace vorda::testkit
