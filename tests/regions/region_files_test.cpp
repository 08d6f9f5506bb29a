/*
 * Exercises the verify_region_checksum, delete_region and extract_archive commands through a
 * RootedApp, checking both the reply and what is left on disk. Each test builds its own app, lays
 * out files with write_file or write_tar, then sends the command by name, directly or through the
 * verify and extract wrappers. Replies carry either a value or a message naming the cause; some
 * messages are matched whole, others by their beginning. Ids and paths that lead elsewhere are
 * checked by files that must survive or must not appear.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using json::Json;

// sha256("hello\n")
constexpr const char* kHelloDigest =
    "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

// Two strings, as in {"f", "x"}, make a regular file; three, as in {"out", "", "../../"}, make a
// link, whose content is not written.
struct TarEntry {
  std::string name;
  std::string content;
  std::string symlink;  // when set, the entry is a link to this target
};

// Stores names as given, "../" included, since the tests need such archives. The folder that holds
// `path` must exist beforehand, and libarchive's return codes are not looked at, so a failed write
// shows only in later expectations.
void write_tar(const fs::path& path, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      // Must come before the header is written, because tar keeps the size there and libarchive
      // takes no more data than it announces.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.symlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive, so the file is complete on disk once this function
  // returns.
  archive_write_close(a);
  archive_write_free(a);
}

Reply verify(RootedApp& a, const std::string& region, const std::string& expected,
             const std::string& type = "map") {
  return a.call("verify_region_checksum",
                {{"regionId", region}, {"dataType", type}, {"expectedChecksum", expected}});
}

// A digest that differs is still a successful reply, holding false; it is not reported as an
// error.
TEST(RegionChecksum, ComparesTheFirstMatchingFileInEitherCase) {
  RootedApp a;
  // The region id is only part of the file's name: "ohio" has to find ohio_map.pmtiles.
  write_file(a.root() / "map-tiles" / "ohio_map.pmtiles", "hello\n");
  struct Case {
    std::string expected;
    bool match;
  } cases[] = {{kHelloDigest, true},
               {"5891B5B522D5DF086D0FF0B110FBD9D21BB4FC7163AF34D08286A2E846F6BE03", true},
               {"", false},
               {std::string(64, '0'), false}};
  for (const auto& c : cases) {
    auto r = verify(a, "ohio", c.expected);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value, Json(c.match)) << c.expected;
  }
}

TEST(RegionChecksum, ReportsMissingAndUnreadableEntries) {
  RootedApp a;
  EXPECT_EQ(verify(a, "ohio", kHelloDigest).text, "Region file not found");  // no folder
  // "oh" matches this folder by the start of its name. A folder has no bytes to hash, so the reply
  // is a read failure and not "Region file not found".
  fs::create_directories(a.root() / "routing-tiles" / "ohio");
  auto folder = verify(a, "oh", kHelloDigest, "routing");
  EXPECT_FALSE(folder.ok);
  EXPECT_TRUE(folder.text.starts_with("Failed to read file for checksum: ")) << folder.text;
  // Type names are case-sensitive, and the type is judged before any file is looked for: no file
  // matches "x" either, yet the reply is about the type.
  EXPECT_EQ(verify(a, "x", kHelloDigest, "Map").text, "Invalid data type: Map");
}

TEST(RegionDelete, RemovesFilesAndNestedFolders) {
  RootedApp a;
  auto tiles = a.root() / "routing-tiles";
  write_file(tiles / "ohio" / "0" / "1" / "2.gph", "x");
  write_file(tiles / "iowa.tar", "x");
  // Here the id is the entry's whole name, ending included. Deleting "absent" gives the same null
  // reply as a real deletion, so repeating a delete does no harm.
  for (const char* region : {"ohio", "iowa.tar", "absent"}) {
    auto r = a.call("delete_region", {{"regionId", region}, {"dataType", "routing"}});
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
  }
  // Only the entries go; the type folder itself must stay, as is_empty throws when its path does
  // not exist.
  EXPECT_TRUE(fs::is_empty(tiles));
  EXPECT_EQ(a.call("delete_region", {{"regionId", "x"}, {"dataType", "routes"}}).text,
            "Invalid data type: routes");
}

TEST(RegionDelete, IgnoresIdsThatNameNothingInsideTheTypeFolder) {
  RootedApp a;
  auto tiles = a.root() / "map-tiles";
  write_file(tiles / "keep.pmtiles", "x");
  write_file(a.root() / "vorda_data.db", "x");
  fs::create_directories(a.root() / "elsewhere");
  fs::create_directory_symlink(a.root() / "elsewhere", tiles / "link");
  write_file(a.root() / "elsewhere" / "victim", "x");
  // "." and "./." come back to map-tiles itself, ".." and "a/../.." climb to the root, and
  // "link/victim" has no dots but passes through the link into elsewhere. Each gets the same ok
  // reply as an absent region.
  for (const char* region : {"", ".", "..", "./.", "a/../..", "../vorda_data.db", "/etc", "\\share",
                             "C:\\x", "link/victim"}) {
    auto r = a.call("delete_region", {{"regionId", region}, {"dataType", "map"}});
    EXPECT_TRUE(r.ok) << region << ": " << r.text;
  }
  EXPECT_TRUE(fs::exists(tiles / "keep.pmtiles"));
  EXPECT_TRUE(fs::exists(a.root() / "vorda_data.db"));
  EXPECT_TRUE(fs::exists(a.root() / "elsewhere" / "victim"));
}

// Both paths may be absolute or relative to the app's root; the tests below use both forms.
Reply extract(RootedApp& a, const std::string& archive, const std::string& dest) {
  return a.call("extract_archive", {{"archivePath", archive}, {"destPath", dest}});
}

TEST(RegionExtract, UnpacksOverExistingFilesAndKeepsOthers) {
  RootedApp a;
  auto dest = a.root() / "routing-tiles";
  write_tar(a.root() / "r.tar", {{"valhalla/0/a.gph", "new"}, {"top.txt", "top"}});
  write_file(dest / "valhalla" / "0" / "a.gph", "old");
  write_file(dest / "other.txt", "keep");
  auto r = extract(a, (a.root() / "r.tar").string(), "routing-tiles");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(read_file(dest / "valhalla" / "0" / "a.gph"), "new");
  EXPECT_EQ(read_file(dest / "top.txt"), "top");
  EXPECT_EQ(read_file(dest / "other.txt"), "keep");
}

TEST(RegionExtract, WritesNothingOutsideTheDestination) {
  RootedApp a;
  // Entries that would land outside are skipped without failing the extraction, so fine.txt stands
  // last to show that unpacking goes on. "sub/../../escaped2.txt" comes out beside dest. "climb"
  // needs "self" before it: by its text self/.. is dest, but self leads to dest, so following it
  // ends in dest's parent.
  write_tar(a.root() / "evil.tar", {{"../escaped.txt", "x"},
                                    {"sub/../../escaped2.txt", "x"},
                                    {"out", "", "../../"},
                                    {"abs", "", "/etc"},
                                    {"self", "", "."},
                                    {"climb", "", "self/.."},
                                    {"fine.txt", "ok"}});
  auto r = extract(a, "evil.tar", "dest");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(read_file(a.root() / "dest" / "fine.txt"), "ok");
  EXPECT_FALSE(fs::exists(a.root() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(a.root() / "escaped2.txt"));
  // symlink_status looks at the link itself; plain exists would follow it and call a link with no
  // target absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.root() / "dest" / "out")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.root() / "dest" / "abs")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(a.root() / "dest" / "climb")));
  // A link to "." stays within the destination, so it is kept.
  EXPECT_TRUE(fs::is_symlink(a.root() / "dest" / "self"));
}

TEST(RegionExtract, DoesNotWriteThroughALinkInTheDestination) {
  RootedApp a;
  fs::create_directories(a.root() / "outside");
  fs::create_directories(a.root() / "dest");
  // Unlike the links in the test above, this one is in place before the extraction starts.
  fs::create_directory_symlink(a.root() / "outside", a.root() / "dest" / "sub");
  write_tar(a.root() / "through.tar", {{"sub/x.txt", "x"}});
  // The reader may refuse the entry or replace the link by a folder; either way nothing leaks.
  (void)extract(a, "through.tar", "dest");
  EXPECT_TRUE(fs::is_empty(a.root() / "outside"));
}

TEST(RegionExtract, RefusesMissingCompressedAndOutsidePaths) {
  RootedApp a;
  auto missing = extract(a, "nothing.tar", "never");
  EXPECT_TRUE(missing.text.starts_with("Failed to open archive: ")) << missing.text;
  // The archive is opened before the destination is made, so a failed open leaves no empty folder
  // behind.
  EXPECT_FALSE(fs::exists(a.root() / "never"));

  // A gzip stream is not a plain tar.
  write_file(a.root() / "z.tar.gz",
             std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + std::string(600, '\0'));
  auto gz = extract(a, "z.tar.gz", "z");
  EXPECT_TRUE(gz.text.starts_with("Failed to extract archive: ")) << gz.text;

  // A good archive, so the refusals below can come only from the paths.
  write_tar(a.root() / "ok.tar", {{"f", "x"}});
  EXPECT_TRUE(extract(a, "/etc/passwd", "d").text.starts_with("Failed to open archive: "));
  EXPECT_TRUE(extract(a, "../ok.tar", "d").text.starts_with("Failed to open archive: "));
  auto outside = extract(a, "ok.tar", (a.root().parent_path() / "elsewhere").string());
  EXPECT_TRUE(outside.text.starts_with("Failed to create dest directory: ")) << outside.text;
  EXPECT_TRUE(extract(a, "ok.tar", "../d").text.starts_with("Failed to create dest directory: "));
}

}  // namespace
}  // namespace vorda::testkit
