/*
 * Checks which files init_geocoding accepts as an address database, the error text for those it
 * refuses, and what a second call for the same region id does. Success is judged by the reply and
 * then by searching through geocode_address or reverse_geocode, which read the regions that the
 * same app has loaded.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "address_fixture.h"
#include "geocoding/geocoding_state.h"

namespace vorda::geocoding::testing {
namespace {

namespace fs = std::filesystem;

class InitGeocoding : public GeocodingFixture, public ::testing::Test {};

TEST_F(InitGeocoding, LoadsADatabaseAndAnswersTrue) {
  const auto path = dir.path() / "texas.sqlite";
  make_address_db(path, {{.address = "1 Elm St"}});
  auto r = app.invoke("init_geocoding", args("texas", path));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "true");
}

TEST_F(InitGeocoding, RefusesWhatIsNotAnAddressDatabase) {
  const fs::path missing = dir.path() / "nope" / "x.sqlite";
  const fs::path empty = dir.path() / "empty.sqlite";
  std::ofstream(empty).close();
  const fs::path text = dir.path() / "text.sqlite";
  std::ofstream(text) << "this is plainly not a database file, just some words in a row.....";
  const fs::path view = dir.path() / "view.sqlite";
  make_address_db(dir.path() / "other.sqlite", {});
  {
    // The inner scope ends this connection before the command opens the same file.
    auto db = sqlite::Db::open(view, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(
        db->exec("CREATE TABLE t (address TEXT); "
                 "CREATE VIEW addresses AS SELECT * FROM t"));
  }
  // The cases fail at different stages. SQLite takes a zero-byte file for an empty database, so
  // that one gets as far as the table check. It reads a file's header late, so the text file opens
  // and fails in the schema query. A view named addresses does not count as a table. The directory
  // exists, yet cannot be opened as a database.
  const std::pair<fs::path, std::string> cases[] = {
      {missing, "Database file does not exist: " + missing.string()},
      {empty, "Invalid address database: 'addresses' table not found"},
      {text, "Failed to verify database schema: file is not a database"},
      {view, "Invalid address database: 'addresses' table not found"},
      {dir.path(), "Failed to open database: unable to open database file"},
  };
  for (const auto& [path, expected] : cases) {
    auto r = app.invoke("init_geocoding", args("r", path));
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.text, expected) << path;
  }
  // None of the five refused files may leave a region behind.
  EXPECT_EQ(app.invoke("reverse_geocode", R"({"lat":0,"lon":0})").text,
            "No geocoding databases loaded.");
}

TEST_F(InitGeocoding, ReloadReplacesTheConnectionAndKeepsThePlace) {
  ASSERT_TRUE(load("a", "a1.sqlite", {{.address = "1 First St"}}));
  ASSERT_TRUE(load("b", "b.sqlite", {{.address = "2 Second St"}}));
  ASSERT_TRUE(load("a", "a2.sqlite", {{.address = "3 Third St"}}));

  // "st" occurs in the addresses of all three files. Region "a" was loaded last but still comes
  // first, and "1 First St" is gone with the file it came from.
  auto found = app.invoke("geocode_address", R"({"query":"st"})");
  ASSERT_TRUE(found.ok) << found.text;
  ASSERT_EQ(found.value.size(), 2u);
  EXPECT_EQ(found.value[0]["address"], "3 Third St");
  EXPECT_EQ(found.value[1]["address"], "2 Second St");

  // A failed reload leaves the loaded connection serving the region.
  auto failed = app.invoke("init_geocoding", args("a", dir.path() / "missing.sqlite"));
  EXPECT_FALSE(failed.ok);
  auto again = app.invoke("geocode_address", R"({"query":"third","regionId":"a"})");
  ASSERT_EQ(again.value.size(), 1u) << again.text;
}

TEST_F(InitGeocoding, AnEmptyRegionIdIsAnId) {
  // The source is "TIGER/" followed by the region id, so an empty id leaves nothing after the
  // slash.
  ASSERT_TRUE(load("", "e.sqlite", {{.address = "9 Oak Ave"}}));
  auto r = app.invoke("geocode_address", R"({"query":"oak","regionId":""})");
  ASSERT_EQ(r.value.size(), 1u) << r.text;
  EXPECT_EQ(r.value[0]["source"], "TIGER/");
}

}  // namespace
}  // namespace vorda::geocoding::testing
