// The boundary between the interface's data files and the core's own: no file command reaches
// the databases by any spelling, and no writer follows a link in the last component.

#include <gtest/gtest.h>

#include <functional>

#include "testkit/loopback_http_server.h"
#include "testkit/reserved_files.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using json::Json;

// A root with the databases planted, a sound zip and a web peer that serves it.
struct OwnFilesFixture {
  RootedApp a;
  LoopbackHttpServer server;

  // The zip has to exist before the route copies its bytes into the body. `server` is declared
  // after `a`, so it is destroyed first.
  OwnFilesFixture() {
    plant_reserved_files(a.root());
    // The entry holds a real database, so when an unpacking command fails, the cause is the path
    // under test and not the zip.
    make_zip(a.root() / "ok.zip", {{"x.db", sqlite_db_bytes("fresh")}});
    HttpRoute route;
    route.body = read_file(a.root() / "ok.zip");
    server.route("/ok.zip", route);
  }
};

// Each file command with the path under test in one of its path arguments.
struct PathCommand {
  const char* label;
  // The fixture is passed in rather than captured, so one list serves both OwnFilesFixture and the
  // LinkedRoot derived from it.
  std::function<Reply(OwnFilesFixture&, const std::string& path)> call;
};

// With `writers_only` the list ends after the six entries whose path under test gets written.
// Without it three more follow, which delete that path or read it as an archive. The other
// arguments hold ordinary names, so a refusal points at `p`.
std::vector<PathCommand> path_commands(bool writers_only) {
  std::vector<PathCommand> commands = {
      {"write_data_file",
       [](OwnFilesFixture& f, const std::string& p) {
         return f.a.call("write_data_file", {{"relativePath", p}, {"data", {1, 2}}});
       }},
      {"download_to_file",
       [](OwnFilesFixture& f, const std::string& p) {
         return f.a.call("download_to_file",
                         {{"url", f.server.url("/ok.zip")}, {"relativePath", p}});
       }},
      {"unzip_db destination",
       [](OwnFilesFixture& f, const std::string& p) {
         return f.a.call("unzip_db", {{"zipRelativePath", "ok.zip"}, {"destRelativePath", p}});
       }},
      {"ensure_db_from_zip destination",
       [](OwnFilesFixture& f, const std::string& p) {
         // This command takes two paths, so it is listed twice: here the destination varies, in
         // the next entry the zip does.
         return f.a.call("ensure_db_from_zip", {{"url", f.server.url("/ok.zip")},
                                                {"zipRelativePath", "fresh.zip"},
                                                {"destRelativePath", p}});
       }},
      {"ensure_db_from_zip zip",
       [](OwnFilesFixture& f, const std::string& p) {
         return f.a.call("ensure_db_from_zip", {{"url", f.server.url("/ok.zip")},
                                                {"zipRelativePath", p},
                                                {"destRelativePath", "poi-data/new.db"}});
       }},
      {"extract_archive destination",
       [](OwnFilesFixture& f, const std::string& p) {
         return f.a.call("extract_archive", {{"archivePath", "ok.zip"}, {"destPath", p}});
       }},
  };
  if (writers_only) return commands;
  commands.push_back({"delete_data_file", [](OwnFilesFixture& f, const std::string& p) {
                        return f.a.call("delete_data_file", {{"relativePath", p}});
                      }});
  commands.push_back(
      {"unzip_db zip", [](OwnFilesFixture& f, const std::string& p) {
         return f.a.call("unzip_db", {{"zipRelativePath", p}, {"destRelativePath", "a.db"}});
       }});
  commands.push_back({"extract_archive archive", [](OwnFilesFixture& f, const std::string& p) {
                        return f.a.call("extract_archive", {{"archivePath", p}, {"destPath", "d"}});
                      }});
  return commands;
}

// Crosses nine command entries with the spellings. Each reply must fail and quote the path as the
// caller wrote it; naming only a resolved form would not pass.
TEST(ReservedFiles, EveryFileCommandRefusesEverySpellingAndNamesIt) {
  OwnFilesFixture f;
  for (const auto& command : path_commands(false)) {
    for (const auto& spelling : reserved_spellings()) {
      auto r = command.call(f, spelling);
      EXPECT_FALSE(r.ok) << command.label << " " << spelling << ": " << r.text;
      EXPECT_NE(r.text.find(spelling), std::string::npos) << command.label << ": " << r.text;
    }
    // Absolute spellings reach the commands that take paths inside the root either way.
    if (std::string_view(command.label).starts_with("extract_archive")) {
      // Both extract_archive entries get here, one for each of its path arguments. The first tail
      // climbs back to the root through `..`, so comparing the text with the database's plain path
      // would miss it.
      for (const auto* tail : {"/map-tiles/../vorda_data.db", "/self/vorda_area_study.db-wal"}) {
        auto r = command.call(f, f.a.root().string() + tail);
        EXPECT_NE(r.text.find("Path is reserved for the application's database: "),
                  std::string::npos)
            << command.label << ": " << r.text;
      }
    }
    // Compared after each command rather than once at the end, so a change is pinned on the
    // command that made it.
    EXPECT_EQ(reserved_files_changes(f.a.root()), "") << "after " << command.label;
  }
  // The query is not refused with an error; its value is a plain false.
  for (const auto& spelling : reserved_spellings())
    EXPECT_EQ(f.a.call("file_exists", {{"relativePath", spelling}}).value, Json(false)) << spelling;
  EXPECT_TRUE(f.server.requests().empty()) << "nothing is fetched for a refused path";
  EXPECT_EQ(f.a.call("delete_data_file", {{"relativePath", "vorda_data.db-wal"}}).text,
            "Path is reserved for the application's database: vorda_data.db-wal");
  EXPECT_EQ(reserved_files_changes(f.a.root()), "");
}

// Names are reserved whole and in their place: an added suffix, one more letter or the same name
// in a subfolder leaves an ordinary file. The bytes 104 and 105 read back as "hi".
TEST(ReservedFiles, OtherFilesBesideThemStayUsable) {
  OwnFilesFixture f;
  for (const char* name : {"vorda_data.db.bak", "vorda_data.dbx", "map-tiles/vorda_data.db"}) {
    auto r = f.a.call("write_data_file", {{"relativePath", name}, {"data", {104, 105}}});
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    EXPECT_EQ(read_file(f.a.root() / name), "hi");
  }
}

// Links a writer might be pointed at: one that dangles inside the root, one that dangles out of
// it, one to a file inside, one to a folder outside (alone and as a parent).
struct LinkedRoot : OwnFilesFixture {
  TempDir outside;
  // The base part is built first, so the root is there before the links are made in it.
  LinkedRoot() {
    fs::create_symlink(a.root() / "missing-inside", a.root() / "dangling-in");
    fs::create_symlink(outside.path() / "made-outside", a.root() / "dangling-out");
    write_file(a.root() / "victim.txt", "victim");
    // A relative target is resolved from the link's own folder, so this one leads to the
    // victim.txt just written.
    fs::create_symlink("victim.txt", a.root() / "to-file");
    fs::create_directory_symlink(outside.path(), a.root() / "out-dir");
  }

  // Gathers every trace instead of stopping at the first, so one failure shows all that a command
  // did. An empty string means the links and their targets are as they were set up.
  std::string damage() {
    std::string found;
    if (!fs::is_empty(outside.path())) found += "a file outside; ";
    // symlink_status does not follow links, so even a dangling link left under the target's name
    // would count.
    if (fs::exists(fs::symlink_status(a.root() / "missing-inside"))) found += "link target made; ";
    if (read_file(a.root() / "victim.txt") != "victim") found += "victim written; ";
    // Catches a writer that renames a finished file over the link: the target stays untouched, but
    // the link is gone.
    for (const char* link : {"dangling-in", "dangling-out", "to-file", "out-dir"})
      if (!fs::is_symlink(a.root() / link)) found += std::string(link) + " replaced; ";
    return found;
  }
};

// All commands share one LinkedRoot, which works because each must leave it unharmed. Even
// "to-file", whose target lies inside the root, is refused, while "out-dir/x.db" has its link in
// the parent.
TEST(WritersAndLinks, NoWriterFollowsOrReplacesALinkInTheLastComponent) {
  LinkedRoot f;
  for (const auto& command : path_commands(true)) {
    for (const char* path : {"dangling-in", "dangling-out", "to-file", "out-dir", "out-dir/x.db"}) {
      auto r = command.call(f, path);
      EXPECT_NE(r.text.find(std::string("Path is outside the data directory: ") + path),
                std::string::npos)
          << command.label << ": " << r.text;
    }
    EXPECT_EQ(f.damage(), "") << "after " << command.label;
  }
  // A link in a folder above the file is judged by where it leads, as before.
  fs::create_directory(f.a.root() / "styles");
  // This link leads to a folder inside the root, so a write through it is allowed and must arrive
  // in the real folder. The bytes 123 and 125 are "{}".
  fs::create_directory_symlink(f.a.root() / "styles", f.a.root() / "styles-alias");
  ASSERT_TRUE(
      f.a.call("write_data_file", {{"relativePath", "styles-alias/s.json"}, {"data", {123, 125}}})
          .ok);
  EXPECT_EQ(read_file(f.a.root() / "styles/s.json"), "{}");
}

}  // namespace
}  // namespace vorda::testkit
