// Reads of stored rows, the cache clock, the route-history limit, the export scope and the wipe.

#include <gtest/gtest.h>

#include "storage/record_read.h"
#include "storage_fixture.h"

namespace vorda::storage {
namespace {

using json::Json;
using testing::StorageFixture;
using testkit::exec_ok;
using V = std::vector<std::string>;

// A list leaves out a row it cannot use and goes on, while a single read has no other row to give
// and reports the fault. Text that is valid UTF-8 but not JSON is the exception: the single read
// answers null.
TEST(StoredRows, ListsSkipRowsThatHoldNoJsonTextAndSingleReadsRefuseNonText) {
  StorageFixture f;
  // The last bad row is valid JSON, but a bare null is no record and is left out like the others.
  exec_ok(f.probe, R"(
    INSERT INTO tracks VALUES ('blob', 6, x'7b7d');
    INSERT INTO tracks VALUES ('bad-utf8', 4, CAST(x'22ff22' AS TEXT));
    INSERT INTO tracks VALUES ('not-json', 3, '{"a":');
    INSERT INTO tracks VALUES ('null', 2, 'null');
    INSERT INTO tracks VALUES ('good', 1, '{"id":"good"}');
  )");
  EXPECT_EQ(f.call("storage_get_tracks").value, Json::parse(R"([{"id":"good"}])"));

  // A null error marks the case where the call succeeds and answers null.
  const std::pair<const char*, const char*> cases[] = {
      {"x'7b7d'", "Invalid column type Blob at index: 0, name: data_json"},
      {"CAST(x'22ff22' AS TEXT)", "Invalid UTF-8 text at index: 0, name: data_json"},
      {"'{\"a\":'", nullptr},
  };
  for (auto [value, error] : cases) {
    // The table accepts a single row, so the old one goes first. The value is spliced in as an SQL
    // expression because a blob literal and a CAST could not be given as plain text.
    exec_ok(f.probe, std::string("DELETE FROM user_preferences; INSERT INTO user_preferences "
                                 "VALUES ('user-preferences', ") +
                         value + ", 0)");
    auto r = f.call("storage_get_preferences");
    if (error) {
      EXPECT_FALSE(r.ok) << value;
      EXPECT_EQ(r.text, error);
    } else {
      EXPECT_TRUE(r.ok) << value;
      EXPECT_EQ(r.text, "null");
    }
  }
}

// The smallest 64-bit integer has no positive counterpart, so abs() fails on the third row. The
// two rows already read must not be passed off as the whole list.
TEST(StoredRows, ListFailingWhileSteppingIsAnErrorNotAShortList) {
  StorageFixture f;
  auto lock = f.state().db.lock();
  // The third row overflows while it is computed, after two rows were read.
  auto r = list_read(**lock,
                     "WITH n(i) AS (VALUES (1), (2), (3)) SELECT CASE WHEN i < 3 THEN '{}' "
                     "ELSE abs(-9223372036854775807 - 1) END FROM n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "integer overflow");
}

TEST(GeocodeCache, ServedOnlyBeforeExpiryAndCountsHits) {
  StorageFixture f;
  const std::int64_t now = 1'000'000;
  // A fixed clock lets the entries below sit exactly one unit after, at and before the present.
  f.set_clock(now);
  auto save = [&](const char* id, std::int64_t expires, const char* results) {
    Json record = {{"id", id}, {"expiresAt", expires}, {"results", Json::parse(results)}};
    ASSERT_TRUE(f.write("storage_save_geocode_cache", json::dump(record)).ok);
  };
  save("later", now + 1, R"([{"n":1}])");
  save("now", now, "[]");
  save("before", now - 1, "[]");
  auto get = [&](const char* id) {
    return f.call("storage_get_cached_geocode", {{"queryHash", id}});
  };
  // Reads the counter straight from the table, since asking through the command could raise it.
  auto hits = [&](const char* id) {
    return f.column(std::string("SELECT hit_count FROM geocoding_cache WHERE id = '") + id + "'");
  };

  EXPECT_EQ(get("later").value, Json::parse(R"([{"n":1}])"));
  EXPECT_EQ(get("later").value, Json::parse(R"([{"n":1}])"));
  EXPECT_EQ(hits("later"), V{"2"});
  // An entry that expires at this very moment is already too old to serve, and the refused read
  // does not count as a hit.
  EXPECT_EQ(get("now").text, "null");
  EXPECT_EQ(hits("now"), V{"0"});
  EXPECT_EQ(get("missing").text, "null");

  // The entry is still valid by the clock but its stored results are not JSON. The answer is null,
  // yet the hit is counted and the total goes from 2 to 3.
  exec_ok(f.probe, "UPDATE geocoding_cache SET results_json = 'nope' WHERE id = 'later'");
  EXPECT_EQ(get("later").text, "null");
  EXPECT_EQ(hits("later"), V{"3"});
  // Saving under an existing id starts the entry afresh, with its hits back at 0.
  save("later", now + 1, "[]");
  EXPECT_EQ(hits("later"), V{"0"});

  // Cleanup removes only what expired before the present. The entry "now" stays in the table
  // although reads no longer serve it, so a single row goes.
  EXPECT_EQ(f.call("storage_cleanup_expired_cache").text, "1");
  EXPECT_EQ(f.column("SELECT id FROM geocoding_cache ORDER BY id"), (V{"later", "now"}));
  EXPECT_EQ(f.call("storage_cleanup_expired_cache").text, "0");
}

TEST(RouteHistory, LimitTakesTheNewestFirst) {
  StorageFixture f;
  // Five rows more than the default limit of 100, with calculatedAt rising with the number, so
  // r105 is the newest.
  for (int i = 1; i <= 105; ++i)
    ASSERT_TRUE(f.write("storage_add_route_history",
                        json::dump(Json{{"id", "r" + std::to_string(i)}, {"calculatedAt", i}}))
                    .ok);
  auto list = [&](const Json& args) { return f.call("storage_get_route_history", args).value; };
  EXPECT_EQ(list(Json::object()).size(), 100u);
  // A null limit means the default, while 0 is a real limit and gives an empty list.
  EXPECT_EQ(list({{"limit", nullptr}}).size(), 100u);
  EXPECT_EQ(list({{"limit", 0}}), Json::array());
  auto five = list({{"limit", 5}});
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0]["id"], "r105");
  EXPECT_EQ(five[4]["id"], "r101");
  EXPECT_FALSE(f.call("storage_get_route_history", {{"limit", -1}}).ok);
}

TEST(MigrationExport, OnlyTheFixedTablesAndEverySoftDeletedRow) {
  StorageFixture f;
  ASSERT_TRUE(f.write("storage_add_pin", R"({"id":"p1"})").ok);
  // Deleting only marks the row: the ordinary list hides it, while the export still returns its
  // record unchanged.
  ASSERT_TRUE(f.call("storage_delete_pin", {{"id", "p1"}}).ok);
  EXPECT_EQ(f.call("storage_get_pins").value, Json::array());
  EXPECT_EQ(f.call("storage_get_all_for_migration", {{"table", "user_pins"}}).value,
            Json::parse(R"([{"id":"p1"}])"));
  // Names must match exactly, so another case or a trailing space is refused, and so are tables
  // that exist but are not meant for export.
  for (const char* table :
       {"map_tiles", "User_pins", "user_pins ", "user_pins; DROP TABLE tracks", "schema_version"}) {
    auto r = f.call("storage_get_all_for_migration", {{"table", table}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, std::string("storage_get_all_for_migration: table not in scope: ") + table);
  }
  EXPECT_EQ(f.column("SELECT count(*) FROM sqlite_master WHERE name = 'tracks'"), V{"1"});
}

TEST(ClearAllData, EmptiesEveryTableButTheVersion) {
  StorageFixture f;
  ASSERT_TRUE(f.write("storage_add_pin", R"({"id":"p1"})").ok);
  ASSERT_TRUE(f.write("storage_set_preferences", "{}").ok);
  ASSERT_TRUE(f.write("storage_save_tile_manifest", "{}").ok);
  EXPECT_EQ(f.call("storage_clear_all_data").text, "null");
  EXPECT_EQ(f.call("storage_get_pins").value, Json::array());
  EXPECT_EQ(f.call("storage_get_preferences").text, "null");
  EXPECT_EQ(f.call("storage_get_tile_manifest").text, "null");
  EXPECT_EQ(f.column("SELECT version FROM schema_version"), V{"2"});
}

TEST(ClearAllData, FailingTableLeavesEveryTableAsItWas) {
  StorageFixture f;
  ASSERT_TRUE(f.write("storage_add_pin", R"({"id":"p1"})").ok);
  // The trigger below fires once per deleted row, so without a stored trip the wipe would meet no
  // failure.
  ASSERT_TRUE(f.write("storage_save_trip", R"({"id":"t1"})").ok);
  exec_ok(f.probe,
          "CREATE TRIGGER keep_trips BEFORE DELETE ON saved_trips BEGIN "
          "SELECT RAISE(ABORT, 'trips are kept'); END");
  auto r = f.call("storage_clear_all_data");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Failed to clear data: trips are kept");
  // The pin must survive whichever table is emptied first, since one transaction covers them all.
  EXPECT_EQ(f.column("SELECT count(*) FROM user_pins"), V{"1"});
  EXPECT_EQ(f.column("SELECT count(*) FROM saved_trips"), V{"1"});
  EXPECT_TRUE(f.write("storage_add_pin", R"({"id":"p2"})").ok);  // no transaction left open
  EXPECT_EQ(f.column("SELECT count(*) FROM user_pins"), V{"2"});
}

TEST(EmptyTables, ListsAnswerEmptyArraysAndSingleReadsNull) {
  StorageFixture f;
  for (const char* list :
       {"storage_get_pins", "storage_get_destinations", "storage_get_vehicle_profiles",
        "storage_get_pin_collections", "storage_get_shared_destinations", "storage_get_tracks",
        "storage_get_saved_trips", "storage_get_map_tiles", "storage_get_route_history"})
    EXPECT_EQ(f.call(list).text, "[]") << list;
  EXPECT_EQ(f.call("storage_get_preferences").text, "null");
  EXPECT_EQ(f.call("storage_get_tile_manifest").text, "null");
  // An unknown code is answered with null and not with an error.
  EXPECT_EQ(f.call("storage_get_map_tile_by_code", {{"code", "x"}}).text, "null");
}

}  // namespace
}  // namespace vorda::storage
