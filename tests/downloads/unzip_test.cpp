/*
 * Runs the unzip_db command on zips built for each case and checks both the reply and the disk
 * afterwards. The recurring pattern is to write an old database at the destination, unpack over it
 * and read its marker: "new" means it was replaced, "old" that a failure left it alone. The tests
 * also look for a leftover temporary file beside the destination. Two smaller tests cover the
 * functions that name that temporary file and check a database file.
 */
#include <gtest/gtest.h>

#include "downloads/quick_check.h"
#include "downloads/unzip_db.h"
#include "support/archives.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;

// Both paths are taken relative to the app's data root, which is why the tests write their zips
// below `a.root()`.
Reply unzip(RootedApp& a, const std::string& zip, const std::string& dest) {
  return a.call("unzip_db", {{"zipRelativePath", zip}, {"destRelativePath", dest}});
}

// Whatever the extension was, the result ends in .db.part, and a name without one gains it. The
// file stays in the destination's folder, which is where the other tests look for leftovers.
TEST(TempDbPath, ReplacesTheExtension) {
  EXPECT_EQ(downloads::temp_db_path("/r/address-data/addr_x.db"), "/r/address-data/addr_x.db.part");
  EXPECT_EQ(downloads::temp_db_path("/r/search.sqlite"), "/r/search.db.part");
  EXPECT_EQ(downloads::temp_db_path("/r/plain"), "/r/plain.db.part");
}

// The order of entries decides: the text file is passed over and the first .db entry wins,
// although a second one follows. The test does not create address-data itself, so the command has
// to.
TEST(UnzipDb, UnpacksTheFirstDatabaseEntryAndKeepsTheZip) {
  RootedApp a;
  make_zip(a.root() / "poi-data/addr.zip",
           {{"readme.txt", "read me"},
            {"data/addr_x.db", sqlite_db_bytes("first")},
            {"data/second.db", sqlite_db_bytes("second"), false, true}});
  auto r = unzip(a, "poi-data/addr.zip", "address-data/addr_x.db");
  ASSERT_TRUE(r.ok) << r.text;
  const fs::path dest = a.root() / "address-data/addr_x.db";
  // The reply carries the full path of the database, not the relative one that was passed in.
  EXPECT_EQ(r.value, dest.string());
  EXPECT_EQ(sqlite_db_mark(dest), "first");
  EXPECT_TRUE(fs::exists(a.root() / "poi-data/addr.zip"));
  EXPECT_FALSE(fs::exists(a.root() / "address-data/addr_x.db.part"));
}

TEST(UnzipDb, ReplacesAnExistingDestinationInOneStep) {
  RootedApp a;
  write_file(a.root() / "s.db", sqlite_db_bytes("old"));
  make_zip(a.root() / "s.zip", {{"s.db", sqlite_db_bytes("new"), false, true}});
  ASSERT_TRUE(unzip(a, "s.zip", "s.db").ok);
  EXPECT_EQ(sqlite_db_mark(a.root() / "s.db"), "new");
  EXPECT_FALSE(fs::exists(a.root() / "s.db.part"));
}

// Each bad archive is answered with its text and the old database stays as it was.
TEST(UnzipDb, BadArchivesLeaveTheOldDatabaseIntact) {
  RootedApp a;
  const std::string sound_zip_path = (a.root() / "sound.zip").string();
  // This zip is the source for the truncated case. Its bytes are kept in memory, so each case can
  // write its own bad.zip from scratch.
  make_zip(sound_zip_path,
           {{"readme.txt", std::string(5000, 'r')}, {"x.db", sqlite_db_bytes("new")}});
  const std::string sound = read_file(sound_zip_path);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // Only the start is compared, since what follows may be the library's own wording.
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"no database entry",
       [](const fs::path& p) {
         // Near misses: the extension is matched in lower case and must end the name, so neither
         // UPPER.DB nor x.db-wal counts.
         make_zip(p, {{"readme.txt", "x"}, {"UPPER.DB", "x"}, {"x.db-wal", "x"}});
       },
       "no .db entry found in zip"},
      {"not a zip", [](const fs::path& p) { write_file(p, "<html>gateway timeout</html>"); },
       "Failed to read zip: "},
      {"empty file", [](const fs::path& p) { write_file(p, ""); }, "Failed to read zip: "},
      {"truncated download",
       [&](const fs::path& p) { write_file(p, sound.substr(0, sound.size() / 2)); },
       "Failed to read zip: "},
      {"encrypted first entry",
       [](const fs::path& p) {
         // The encrypted entry is not the database, yet reading stops there: the sound x.db behind
         // it is not unpacked.
         make_zip(p, {{"readme.txt", "secret", true}, {"x.db", sqlite_db_bytes("new")}});
       },
       "Failed to read zip entry: "},
      {"corrupt entry data",
       [](const fs::path& p) {
         // Stored without compression, the run of 4096 letters appears in the file as it is and
         // can be found. Changing one byte 100 places into it leaves the headers whole, so the
         // entry opens and the failure comes only while its data is extracted.
         const std::string marker(4096, 'm');
         make_zip(p, {{"x.db", marker, false, true}});
         std::string bytes = read_file(p);
         bytes[bytes.find(marker) + 100] = 'X';
         write_file(p, bytes);
       },
       "Failed to extract: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dest = a.root() / "address-data/addr.db";
    // Written again for each case, so a case that damaged the old database would not spoil the
    // next one.
    write_file(dest, sqlite_db_bytes("old"));
    c.make(a.root() / "bad.zip");
    auto r = unzip(a, "bad.zip", "address-data/addr.db");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with(c.expected_prefix)) << r.text;
    EXPECT_EQ(sqlite_db_mark(dest), "old");
    EXPECT_FALSE(fs::exists(a.root() / "address-data/addr.db.part"));
    EXPECT_TRUE(fs::exists(a.root() / "bad.zip"));
  }
}

TEST(UnzipDb, MissingZipAndRefusedPaths) {
  RootedApp a;
  EXPECT_EQ(unzip(a, "none.zip", "x.db").text, "Failed to open zip: No such file or directory");
  // A zip that exists, so the refusal below is due to the destination and not to a missing file.
  make_zip(a.root() / "ok.zip", {{"x.db", "x"}});
  EXPECT_TRUE(unzip(a, "ok.zip", "../x.db").text.starts_with("Path is outside the data directory"));
  EXPECT_TRUE(
      unzip(a, "/tmp/ok.zip", "x.db").text.starts_with("Path is outside the data directory"));
}

// The bytes of a zip whose directory and local header understate what its one entry unpacks to,
// as a bomb does to pass a check of the sizes it declares.
std::string understating_zip(const fs::path& scratch, const std::string& name,
                             const std::string& data) {
  // With a single entry the local header starts at byte 0, so its fields can be reached by fixed
  // offsets.
  make_zip(scratch, {{name, data}});
  std::string bytes = read_file(scratch);
  auto put_size = [&](std::size_t at) {
    // Writes 100 as four little-endian bytes: 100, 0, 0, 0. The packed data is not touched, so it
    // still unpacks to its full length.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(i == 0 ? 100 : 0);
  };
  put_size(22);                             // the local header's uncompressed size
  put_size(bytes.find("PK\x01\x02") + 24);  // the directory record's
  return bytes;
}

// Caps low enough that small zips pass them: whatever a zip declares, it unpacks no further than
// the caps, the database it would replace stays, and nothing is left beside it. One at the caps
// unpacks.
TEST(UnzipDb, ZipsPastTheCapsAreRefused) {
  // At most 64 entries and 64 << 10 = 65536 bytes, the 64 KiB named in the refusals below.
  RootedApp a({.unpack_caps = archives::Caps{64, 64 << 10}});
  const std::string database = sqlite_db_bytes("new");
  // A megabyte of zeros is 16 times the byte cap but deflates to very little, so the zip itself
  // stays small.
  const std::string bomb = database + std::string(1 << 20, '\0');
  const fs::path dest = a.root() / "address-data/addr.db";
  std::vector<ZipEntry> crowd, full_house;
  // With 100 notes ahead of it the database is entry 101, so the cap of 64 is passed before it is
  // reached. The other list has 63 notes and the database, exactly 64.
  for (int i = 0; i < 100; ++i) crowd.push_back({"notes/" + std::to_string(i) + ".txt", "n"});
  crowd.push_back({"x.db", database});
  for (int i = 0; i < 63; ++i) full_house.push_back({"notes/" + std::to_string(i) + ".txt", "n"});
  full_house.push_back({"x.db", database});

  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    const char* refusal;  // nullptr: unpacked
  };
  const std::vector<Case> cases = {
      {"a bomb that declares its size",
       [&](const fs::path& p) {
         make_zip(p, {{"x.db", bomb}});
       },
       "the archive unpacks to more than 64 KiB"},
      {"a bomb that understates its size",
       [&](const fs::path& p) {
         // The scratch zip goes into the root and not beside the destination, where it would upset
         // the count of files below.
         write_file(p, understating_zip(a.root() / "scratch.zip", "x.db", bomb));
       },
       "the archive unpacks to more than 64 KiB"},
      {"more entries than the cap before the database",
       [&](const fs::path& p) { make_zip(p, crowd); }, "the archive holds more than 64 entries"},
      {"entries and bytes at the caps", [&](const fs::path& p) { make_zip(p, full_house); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dest, sqlite_db_bytes("old"));
    c.make(a.root() / "in.zip");
    auto r = unzip(a, "in.zip", "address-data/addr.db");
    if (c.refusal) {
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.text.find(c.refusal), std::string::npos) << r.text;
      EXPECT_EQ(sqlite_db_mark(dest), "old");
    } else {
      EXPECT_TRUE(r.ok) << r.text;
      EXPECT_EQ(sqlite_db_mark(dest), "new");
    }
    // Counting the folder's entries finds a leftover under any name, not just the expected .part
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()),
              1);
  }
}

// SQLite takes a file of zero length as an empty database, so that one passes. A missing file
// fails, and the check must not create it by opening it.
TEST(SqliteQuickCheck, PassesSoundAndEmptyFilesOnly) {
  TempDir dir;
  write_file(dir.path() / "sound.db", sqlite_db_bytes("m"));
  write_file(dir.path() / "empty.db", "");
  write_file(dir.path() / "text.db", "this is not a database, not at all; it is text.");
  EXPECT_TRUE(downloads::sqlite_quick_check(dir.path() / "sound.db"));
  EXPECT_TRUE(downloads::sqlite_quick_check(dir.path() / "empty.db"));
  EXPECT_FALSE(downloads::sqlite_quick_check(dir.path() / "text.db"));
  EXPECT_FALSE(downloads::sqlite_quick_check(dir.path() / "missing.db"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing.db"));
}

}  // namespace
}  // namespace vorda::testkit
