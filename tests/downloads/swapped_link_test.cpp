// Writers racing a link swapped into their path: a thread exchanges a real folder and a link to a
// folder outside the data root, over and over, while every writer of data files works below that
// name. Each write lands inside the root or fails; nothing ever appears outside.

#include <gtest/gtest.h>

#include <functional>

#include "testkit/archive_cases.h"
#include "testkit/loopback_http_server.h"
#include "testkit/swapped_name.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;

TEST(SwappedLinks, EveryWriteLandsInsideTheRootOrFails) {
  RootedApp a;
  TempDir outside;
  write_file(outside.path() / "victim", "victim");
  make_zip(a.root() / "ok.zip", {{"x.db", sqlite_db_bytes("fresh")}});
  write_archive(a.root() / "ok.tar", archives::Container::tar,
                {{"t/tile.gph", ArchiveEntry::file, "tile"}});
  LoopbackHttpServer server;
  server.route("/body", {.body = "downloaded"});

  struct Writer {
    const char* label;
    std::function<Reply(const std::string& folder)> call;
    int landed = 0;
  };
  std::vector<Writer> writers = {
      {"write_data_file",
       [&](const std::string& d) {
         return a.call("write_data_file", {{"relativePath", d + "/f.bin"}, {"data", {1, 2}}});
       }},
      {"write_data_file, a new folder",
       [&](const std::string& d) {
         return a.call("write_data_file", {{"relativePath", d + "/new/f.bin"}, {"data", {1}}});
       }},
      {"delete_data_file",
       [&](const std::string& d) {
         return a.call("delete_data_file", {{"relativePath", d + "/victim"}});
       }},
      {"download_to_file",
       [&](const std::string& d) {
         return a.call("download_to_file",
                       {{"url", server.url("/body")}, {"relativePath", d + "/d.bin"}});
       }},
      {"unzip_db",
       [&](const std::string& d) {
         return a.call("unzip_db",
                       {{"zipRelativePath", "ok.zip"}, {"destRelativePath", d + "/x.db"}});
       }},
      {"extract_archive",
       [&](const std::string& d) {
         return a.call("extract_archive", {{"archivePath", "ok.tar"}, {"destPath", d + "/e"}});
       }},
  };
  {
    SwappedName absolute(a.root(), "abs", outside.path());
    SwappedName relative(a.root(), "rel", outside.path().lexically_relative(a.root()));
    for (int round = 0; round < 100; ++round) {
      for (auto& w : writers) {
        for (const char* folder : {"abs", "rel"})
          if (w.call(folder).ok) ++w.landed;
      }
    }
  }
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(outside.path()))
    found.push_back(e.path().lexically_relative(outside.path()).string());
  EXPECT_EQ(found, std::vector<std::string>{"victim"});
  EXPECT_EQ(read_file(outside.path() / "victim"), "victim");
  // Not vacuous: while the folder was in place, writes went through.
  for (const auto& w : writers) EXPECT_GT(w.landed, 0) << w.label;
}

}  // namespace
}  // namespace vorda::testkit
