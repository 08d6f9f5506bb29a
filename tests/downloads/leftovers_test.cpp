// What writers killed half-way leave behind: temporary files under the core's own names, which the
// next extraction into that folder, the next unpacking or download beside them, or the next start
// removes, and which no size counts. A file that a live writer holds stays, and so do names that
// only look like the core's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <thread>

#include "data_dir/data_root_init.h"
#include "support/files.h"
#include "testkit/archive_cases.h"
#include "testkit/loopback_http_server.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;

// As the core's writers name their temporary files, today and in earlier versions.
const std::vector<std::string> kLeftovers = {".vorda-unpacking.0a1b2c3d", ".vorda-unpacking-17",
                                             ".map.pmtiles.part.0a1b2c3d", "addr.db.part.0a1b2c3d",
                                             "addr.db.part"};
// The user's, or another program's.
const std::vector<std::string> kLookAlikes = {".vorda-unpacking-notes",
                                              "vorda-unpacking.0a1b2c3d",
                                              "map.pmtiles.part.0a1b2c3d",
                                              ".map.pmtiles.part.0A1B2C3D",
                                              ".part.0a1b2c3d",
                                              "notes.db.partial",
                                              "trip.part"};
// A writer still at work in the folder, holding its file as the core's writers hold theirs.
constexpr const char* kLive = ".vorda-unpacking.99999999";

class LiveWriter {
 public:
  explicit LiveWriter(const fs::path& file) {
    write_file(file, "in progress");
    fd_ = files::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(fd_.get(), LOCK_EX), 0);
  }

 private:
  files::UniqueFd fd_;
};

void plant(const fs::path& folder, const std::vector<std::string>& names) {
  for (const auto& name : names) write_file(folder / name, std::string(1000, 'l'));
}

// The names of `folder` that are among `names`.
std::vector<std::string> present(const fs::path& folder, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& name : names)
    if (fs::exists(fs::symlink_status(folder / name))) found.push_back(name);
  return found;
}

TEST(Leftovers, TheNextWriterIntoAFolderSweepsWhatAKilledOneLeft) {
  RootedApp a;
  LoopbackHttpServer server;
  server.route("/x.pmtiles", {.body = "tiles"});
  make_zip(a.root() / "ok.zip", {{"x.db", sqlite_db_bytes("fresh")}});
  write_archive(a.root() / "ok.tar", archives::Container::tar,
                {{"2/000/new.gph", ArchiveEntry::file, "tile"}});
  struct Case {
    const char* label;
    fs::path folder;  // where the leftovers lie
    std::function<Reply()> call;
  };
  const std::vector<Case> cases = {
      // An extraction sweeps the whole tree below its destination.
      {"extract_archive", a.root() / "routing-tiles/usa_ohio/2/000",
       [&] {
         return a.call("extract_archive",
                       {{"archivePath", "ok.tar"}, {"destPath", "routing-tiles/usa_ohio"}});
       }},
      {"unzip_db", a.root() / "address-data",
       [&] {
         return a.call("unzip_db",
                       {{"zipRelativePath", "ok.zip"}, {"destRelativePath", "address-data/a.db"}});
       }},
      {"download_to_file", a.root() / "map-tiles",
       [&] {
         return a.call("download_to_file", {{"url", server.url("/x.pmtiles")},
                                            {"relativePath", "map-tiles/x.pmtiles"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    plant(c.folder, kLeftovers);
    plant(c.folder, kLookAlikes);
    LiveWriter live(c.folder / kLive);
    auto r = c.call();
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(present(c.folder, kLeftovers), std::vector<std::string>{});
    EXPECT_EQ(present(c.folder, kLookAlikes), kLookAlikes);
    EXPECT_TRUE(fs::exists(c.folder / kLive));
  }
  EXPECT_EQ(read_file(a.root() / "routing-tiles/usa_ohio/2/000/new.gph"), "tile");
}

TEST(Leftovers, TheNextStartSweepsTheTypeFolders) {
  TestApp t;
  const fs::path root = t.app().shell().folders().local_data;
  const fs::path deep = root / "routing-tiles/usa_ohio/2/000";
  for (const char* folder : {"address-data", "map-tiles", "offline-styles", "poi-data"})
    plant(root / folder, kLeftovers);
  plant(deep, kLeftovers);
  plant(deep, kLookAlikes);
  LiveWriter live(deep / kLive);
  ASSERT_TRUE(data_dir::init(t.app()));
  auto swept = [&] {
    for (const char* folder : {"address-data", "map-tiles", "offline-styles", "poi-data"})
      if (!present(root / folder, kLeftovers).empty()) return false;
    return present(deep, kLeftovers).empty();
  };
  // The sweep runs as a job of its own; the start does not wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!swept() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(swept());
  EXPECT_EQ(present(deep, kLookAlikes), kLookAlikes);
  EXPECT_TRUE(fs::exists(deep / kLive));
}

TEST(Leftovers, SizesLeaveTemporaryFilesOut) {
  RootedApp a;
  const fs::path tiles = a.root() / "routing-tiles/usa_oregon/2/000";
  write_file(tiles / "1.gph", std::string(10, 't'));
  plant(tiles, kLeftovers);
  LiveWriter live(tiles / kLive);
  plant(a.root() / "map-tiles", kLeftovers);
  auto usage = a.invoke("get_disk_usage");
  ASSERT_TRUE(usage.ok) << usage.text;
  EXPECT_EQ(usage.value["vorda_data_bytes"], 10);
  auto regions = a.invoke("get_available_routing_regions");
  ASSERT_TRUE(regions.ok) << regions.text;
  EXPECT_EQ(regions.text,
            R"([{"id":"usa_oregon","name":"Oregon, USA","loaded":false,"size_bytes":10}])");
}

}  // namespace
}  // namespace vorda::testkit
