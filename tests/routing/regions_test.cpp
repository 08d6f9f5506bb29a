/*
 * Checks how the entries of the tile folder become the list of routing regions: their display
 * names, which entries count, their sizes and their loaded marks, and which archives count as
 * served. The listing tests lay out a TempDir and call list_routing_regions through the list
 * helper, while one test goes through the app's command with its data root pointed at such a
 * folder. The last test unpacks archives first and then asks regions_served_by about them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "downloads/region_files.h"
#include "routing/loaded_regions.h"
#include "routing/regions.h"
#include "testkit/archive_cases.h"
#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::routing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testkit::TempDir;
using testkit::TestApp;

// A leading "usa_" moves to the end as ", USA", even when nothing is left before it; "usa"
// anywhere else is an ordinary word. Endings such as _routing and _valhalla_tiles are dropped, and
// empty words between underscores vanish. Only a word's first letter changes, so "mIXed" becomes
// "MIXed", and a leading ß becomes "SS".
TEST(RegionNames, DisplayNamesFromIds) {
  const std::pair<const char*, const char*> cases[] = {
      {"usa_oregon", "Oregon, USA"},
      {"new_york_usa_routing", "New York Usa"},
      {"usa_north_carolina_valhalla", "North Carolina, USA"},
      {"usa", "Usa"},
      {"usa_", ", USA"},
      {"new__york", "New York"},
      {"_manifests", "Manifests"},
      {"germany_valhalla_tiles", "Germany"},
      {"2024_data", "2024 Data"},
      {"straße_ßig", "Straße SSig"},
      {"élan_vital", "Élan Vital"},
      {"mIXed_case", "MIXed Case"},
  };
  for (auto [id, name] : cases) EXPECT_EQ(routing_region_display_name(id), name) << id;
}

TEST(RegionNames, TitleCaseSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(title_case_words("  a\u00a0b\u3000\tc  "), "A B C");
  EXPECT_EQ(title_case_words("ﬁsh"), "FIsh");  // the ligature's full upper case is two letters
  EXPECT_EQ(title_case_words(""), "");
}

// Takes a length, not a text as testkit::write_file does, because the listing tests care about
// sizes.
void write_file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << std::string(bytes, 'x');
}

// Parsing sorts the keys of each record: "loaded" comes before "name" here, but after it in the
// text that the command returns. Checks of field order must therefore use the dumped text.
Json list(const fs::path& tiles, std::vector<std::string> loaded = {}) {
  return Json::parse(json::dump(list_routing_regions(tiles, loaded)));
}

// Gives null, not a record, when no region has this id.
Json find(const Json& regions, const std::string& id) {
  for (const auto& r : regions)
    if (r["id"] == id) return r;
  return nullptr;
}

TEST(RegionListing, ArchivesAndRegionFoldersButNotTileLevels) {
  TempDir dir;
  const fs::path tiles = dir.path();
  write_file(tiles / "usa_oregon.tar", 1234);
  write_file(tiles / "new_york_usa_routing.tar", 10);
  write_file(tiles / "usa_north_carolina_valhalla" / "2" / "000" / "1.gph", 300);
  write_file(tiles / "usa_north_carolina_valhalla" / "readme", 5);
  fs::create_directories(tiles / "usa_");
  fs::create_directories(tiles / "_manifests");
  // A folder whose name ends in .tar is listed under the name without the ending, like an archive.
  fs::create_directories(tiles / "x.tar");
  write_file(tiles / "2024_data" / "f", 1);
  // Names made of digits alone are taken for tile levels, even "2024"; the folder 2024_data above
  // is a region because of the rest of its name.
  for (const char* skipped : {"0", "1", "2", "2024"}) write_file(tiles / skipped / "a.gph", 7);
  // The ending must be exactly ".tar" in lower case, with something before it.
  for (const char* skipped : {"region.TAR", "notes.txt", "archive.tar.gz", ".tar"})
    write_file(tiles / skipped, 3);
  // The link's target has 1234 bytes, so following it would make the region 1539 bytes instead of
  // 300 + 5 = 305.
  fs::create_symlink(tiles / "usa_oregon.tar", tiles / "usa_north_carolina_valhalla" / "link");

  const Json regions = list(tiles, {"usa_oregon", "USA_"});
  std::vector<std::string> ids;
  for (const auto& r : regions) ids.push_back(r["id"]);
  // Sorted here so that the check does not depend on the order in which the listing gives the
  // regions.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids,
            (std::vector<std::string>{"2024_data", "_manifests", "new_york_usa_routing", "usa_",
                                      "usa_north_carolina_valhalla", "usa_oregon", "x"}));
  EXPECT_EQ(json::dump(find(regions, "usa_oregon")),
            R"({"id":"usa_oregon","loaded":true,"name":"Oregon, USA","size_bytes":1234})");
  EXPECT_EQ(find(regions, "usa_north_carolina_valhalla")["size_bytes"],
            305);  // the link adds nothing
  EXPECT_EQ(find(regions, "usa_north_carolina_valhalla")["name"], "North Carolina, USA");
  EXPECT_EQ(find(regions, "usa_")["loaded"], false);  // comparison is case-sensitive
  EXPECT_EQ(find(regions, "usa_")["name"], ", USA");
  EXPECT_EQ(find(regions, "_manifests")["name"], "Manifests");
  EXPECT_EQ(find(regions, "new_york_usa_routing")["name"], "New York Usa");
  // That length depends on the file system, so only its type can be checked.
  EXPECT_TRUE(find(regions, "x")["size_bytes"].is_number_unsigned());  // a folder's own length
  // Records keep their field order.
  EXPECT_EQ(json::dump(list_routing_regions(tiles, {})).find(R"({"id":)"), 1u);
}

TEST(RegionListing, UnreadableSubFolderGivesNoSizeAndBadNamesAreUnknown) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  write_file(dir.path() / "germany" / "locked" / "a", 4);
  fs::permissions(dir.path() / "germany" / "locked", fs::perms::none);
  const Json regions = list(dir.path());
  // Restored before any check can end the test, so that the temporary folder can be emptied again.
  fs::permissions(dir.path() / "germany" / "locked", fs::perms::owner_all);
  ASSERT_EQ(regions.size(), 1u);
  // The region stays in the list with a null size; a sum of just the readable files would pass for
  // the true one.
  EXPECT_TRUE(regions[0]["size_bytes"].is_null());
}

TEST(RegionListing, NamesThatAreNotUnicodeBecomeUnknown) {
  TempDir dir;
  write_file(dir.path() / "bad\xff.tar", 2);
  fs::create_directories(dir.path() / "\xfe\xfe");
  const Json regions = list(dir.path());
  // Both entries are kept although they end up sharing one id, so ids in the list need not be
  // unique.
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0]["id"], "unknown");
  EXPECT_EQ(regions[1]["id"], "unknown");
  EXPECT_EQ(regions[0]["name"], "Unknown");
}

TEST(RegionCommand, ListsTheDataRootsTileFolder) {
  TestApp t;
  TempDir root;
  t.app().data_root_cell().set(root.path());
  // The root has no routing-tiles folder yet, which counts as an empty list and not as an error.
  auto none = t.invoke("get_available_routing_regions");
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.text, "[]");
  write_file(root.path() / "routing-tiles" / "usa_oregon.tar", 9);
  auto one = t.invoke("get_available_routing_regions");
  EXPECT_EQ(one.text,
            R"([{"id":"usa_oregon","name":"Oregon, USA","loaded":false,"size_bytes":9}])");
}

}  // namespace
}  // namespace vorda::routing

namespace vorda::routing {
namespace {

// An archive counts as served when every tile that an extraction places lies unpacked: entries
// that the extraction skips do not count against it, and an archive past a cap is never served.
TEST(RegionsServed, HostileArchivesCountOnlyWhatAnExtractionPlaces) {
  for (const auto& c : testkit::hostile_cases()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto tiles = dir.path() / "routing-tiles";
    // Lies beside the tile folder and is made anew for each case; the entries are built with its
    // path, so they can point at something real.
    const auto outside = dir.path() / "outside";
    testkit::write_file(outside / "secret", "secret");
    // The archive sits in the folder it is unpacked into, because the listing compares each
    // archive with the tiles lying next to it.
    testkit::write_archive(tiles / "hostile.tar", archives::Container::tar,
                           testkit::hostile_entries(c, outside));
    // Unpacked under the program's own caps, so only the listing's caps can turn it down.
    ASSERT_TRUE(downloads::extract_tar_blocking(tiles / "hostile.tar", tiles, dir.path()));
    auto served = regions_served_by(tiles, testkit::kHostileCaps);
    // A served archive is named without its .tar ending. A case that fails even when bad entries
    // are skipped must give an empty list, although its tiles were unpacked just above.
    EXPECT_EQ(served, c.fails_even_skipping ? std::vector<std::string>{}
                                            : std::vector<std::string>{"hostile"});
  }
}

}  // namespace
}  // namespace vorda::routing
