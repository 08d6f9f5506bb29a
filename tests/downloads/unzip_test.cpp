#include <gtest/gtest.h>

#include "downloads/quick_check.h"
#include "downloads/unzip_db.h"
#include "testkit/test_app.h"
#include "zip_fixture.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;

Reply unzip(RootedApp& a, const std::string& zip, const std::string& dest) {
  return a.call("unzip_db", {{"zipRelativePath", zip}, {"destRelativePath", dest}});
}

TEST(TempDbPath, ReplacesTheExtension) {
  EXPECT_EQ(downloads::temp_db_path("/r/address-data/addr_x.db"), "/r/address-data/addr_x.db.part");
  EXPECT_EQ(downloads::temp_db_path("/r/search.sqlite"), "/r/search.db.part");
  EXPECT_EQ(downloads::temp_db_path("/r/plain"), "/r/plain.db.part");
}

TEST(UnzipDb, UnpacksTheFirstDatabaseEntryAndKeepsTheZip) {
  RootedApp a;
  make_zip(a.root() / "poi-data/addr.zip",
           {{"readme.txt", "read me"},
            {"data/addr_x.db", sqlite_db_bytes("first")},
            {"data/second.db", sqlite_db_bytes("second"), false, true}});
  auto r = unzip(a, "poi-data/addr.zip", "address-data/addr_x.db");
  ASSERT_TRUE(r.ok) << r.text;
  const fs::path dest = a.root() / "address-data/addr_x.db";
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
  make_zip(sound_zip_path,
           {{"readme.txt", std::string(5000, 'r')}, {"x.db", sqlite_db_bytes("new")}});
  const std::string sound = read_file(sound_zip_path);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"no database entry",
       [](const fs::path& p) {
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
         make_zip(p, {{"readme.txt", "secret", true}, {"x.db", sqlite_db_bytes("new")}});
       },
       "Failed to read zip entry: "},
      {"corrupt entry data",
       [](const fs::path& p) {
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
  make_zip(a.root() / "ok.zip", {{"x.db", "x"}});
  EXPECT_TRUE(unzip(a, "ok.zip", "../x.db").text.starts_with("Path is outside the data directory"));
  EXPECT_TRUE(
      unzip(a, "/tmp/ok.zip", "x.db").text.starts_with("Path is outside the data directory"));
}

// A zip that unpacks past its cap is refused, however small it is on disk, and the database it
// would replace stays; one at the cap unpacks.
TEST(UnzipDb, AnEntryPastTheByteCapIsRefused) {
  RootedApp a;
  const std::string database = sqlite_db_bytes("new");
  const fs::path dest = a.root() / "address-data/addr.db";
  make_zip(a.root() / "bomb.zip", {{"x.db", database + std::string(1 << 20, '\0')}});
  write_file(dest, sqlite_db_bytes("old"));
  auto refused = downloads::unzip_db_blocking(dest, a.root() / "bomb.zip", 64 << 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to extract: the archive unpacks to more than 64 KiB");
  EXPECT_EQ(sqlite_db_mark(dest), "old");

  make_zip(a.root() / "fits.zip", {{"x.db", database}});
  ASSERT_TRUE(downloads::unzip_db_blocking(dest, a.root() / "fits.zip", database.size()));
  EXPECT_EQ(sqlite_db_mark(dest), "new");
}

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
