// Every record kind through its commands: write, read back, rewrite, delete.

#include <gtest/gtest.h>

#include "storage/record_write.h"
#include "storage_fixture.h"

namespace vorda::storage {
namespace {

using json::Json;
using testing::StorageFixture;
using V = std::vector<std::string>;

// One table and the commands that act on it. The soft_delete default lets kinds without that
// command stop after five values; only the SoftDeletes test reads it.
struct KindCase {
  const char* table;
  const char* add;
  const char* update;  // "" when the kind has no update command (the add rewrites)
  const char* list;
  const char* remove;  // the hard delete
  const char* soft_delete = "";
};

// gtest finds this by argument type and prints the table name for a case instead of the raw bytes
// of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.table; }

class RecordKinds : public ::testing::TestWithParam<KindCase> {
 protected:
  // Uses EXPECT rather than ASSERT because ASSERT can only stand in a function returning void. A
  // failed call is therefore reported with its text, and the test goes on with whatever value the
  // reply holds.
  Json list() {
    auto r = f.call(GetParam().list);
    EXPECT_TRUE(r.ok) << r.text;
    return r.value;
  }
  StorageFixture f;
};

TEST_P(RecordKinds, WriteReadBackRewriteAndDelete) {
  const auto& k = GetParam();
  auto added = f.write(k.add, R"({"id":"r1","v":1})");
  ASSERT_TRUE(added.ok) << added.text;
  EXPECT_EQ(list(), Json::parse(R"([{"id":"r1","v":1}])"));

  // An update takes the id as its own argument, so its record {"v":2} needs none. For the two
  // kinds with an empty update, the second add carries "r1" in the record and must replace the
  // first row; the list size of 1 below shows that it did.
  auto rewritten = *k.update ? f.call(k.update, {{"id", "r1"}, {"dataJson", R"({"v":2})"}})
                             : f.write(k.add, R"({"id":"r1","v":2})");
  ASSERT_TRUE(rewritten.ok) << rewritten.text;
  EXPECT_EQ(rewritten.text, "null");
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["v"], 2);

  ASSERT_TRUE(f.call(k.remove, {{"id", "r1"}}).ok);
  EXPECT_EQ(list(), Json::array());
  // Counted in the table itself through the second connection, because an empty list alone could
  // also mean a row that is merely hidden.
  EXPECT_EQ(f.column(std::string("SELECT count(*) FROM ") + k.table), V{"0"});
  // Deleting an id that is already gone counts as success and answers null, just as a first delete
  // may.
  auto again = f.call(k.remove, {{"id", "r1"}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.text, "null");
}

TEST_P(RecordKinds, RecordTextIsStoredByteForByte) {
  const auto& k = GetParam();
  const std::string text = "{ \"id\" : \"r1\",\n  \"z\": 1.50, \"a\": \"\\u00e9\\n\", \"z\": 2 }";
  ASSERT_TRUE(f.write(k.add, text).ok);
  EXPECT_EQ(f.column(std::string("SELECT data_json FROM ") + k.table), V{text});
  // Read back as a value: compact, keys sorted, the last of a repeated key.
  EXPECT_EQ(json::dump(list()), R"([{"a":"é\n","id":"r1","z":2}])");
}

TEST_P(RecordKinds, RecordWithoutIdIsRefusedAndNothingStored) {
  const auto& k = GetParam();
  // An id that is missing, a number or empty gets the same refusal, and so does a record that is
  // an array instead of an object.
  for (const char* record : {R"({"v":1})", R"({"id":7})", R"({"id":""})", "[1,2]"}) {
    auto r = f.write(k.add, record);
    EXPECT_FALSE(r.ok) << record;
    EXPECT_EQ(r.text, kRecordWithoutId) << record;
  }
  EXPECT_EQ(f.column(std::string("SELECT count(*) FROM ") + k.table), V{"0"});
}

TEST_P(RecordKinds, MalformedRecordTextGetsTheReadersPositionAndStoresNothing) {
  const auto& k = GetParam();
  auto r = f.write(k.add, "{\"id\":\"r1\",\n  x}");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find(" at line 2 column 3"), std::string::npos) << r.text;
  // A NUL after the record is trailing text, as junk after a blank is.
  r = f.write(k.add, std::string_view("{\"id\":\"r1\",\"title\":\"t\"}\0junk", 28));
  EXPECT_FALSE(r.ok);
  // The record is 23 characters long, so the NUL is column 24. The explicit length of 28 adds the
  // NUL and the four letters of "junk"; without it the view would end at the NUL and the text
  // would pass as a whole record.
  EXPECT_EQ(r.text,
            "syntax error while parsing value - invalid literal; last read: '\"t\"}<U+0000>'; "
            "expected end of input at line 1 column 24");
  std::string deep = "{\"id\":\"r1\",\"d\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_FALSE(f.write(k.add, deep).ok);  // 128 levels with the record itself
  EXPECT_EQ(f.column(std::string("SELECT count(*) FROM ") + k.table), V{"0"});
  // 126 arrays and the record around them make 127 levels, the deepest nesting accepted.
  deep = "{\"id\":\"r1\",\"d\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(f.write(k.add, deep).ok);
}

TEST_P(RecordKinds, PoisonedLockIsRefusedWithItsText) {
  const auto& k = GetParam();
  // The guard is a temporary and is gone at the end of this statement, so the commands below find
  // the lock free but marked as poisoned.
  f.state().db.lock()->poison();
  for (const char* command : {k.add, k.list}) {
    auto r = f.write(command, R"({"id":"r1"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "DB lock poisoned: poisoned lock: another task failed inside");
  }
}

// Only pins and map tiles have a soft delete.
class SoftDeletes : public RecordKinds {};

// After a soft delete the list no longer gives the row, yet the table still holds it with its text
// unchanged. The hard delete must then also work on a row that is already hidden.
TEST_P(SoftDeletes, HideTheRowAndKeepItUntilTheHardDelete) {
  const auto& k = GetParam();
  ASSERT_TRUE(f.write(k.add, R"({"id":"r1"})").ok);
  ASSERT_TRUE(f.call(k.soft_delete, {{"id", "r1"}}).ok);
  EXPECT_EQ(list(), Json::array());
  // The flag and the text are joined into one value: is_active 0 followed by {"id":"r1"} reads as
  // 0{"id":"r1"}.
  EXPECT_EQ(f.column(std::string("SELECT is_active || data_json FROM ") + k.table),
            V{R"(0{"id":"r1"})"});
  ASSERT_TRUE(f.call(k.remove, {{"id", "r1"}}).ok);
  EXPECT_EQ(f.column(std::string("SELECT count(*) FROM ") + k.table), V{"0"});
}

const KindCase kPins{"user_pins",        "storage_add_pin",         "storage_update_pin",
                     "storage_get_pins", "storage_hard_delete_pin", "storage_delete_pin"};
const KindCase kMapTiles{"map_tiles",
                         "storage_add_map_tile",
                         "storage_update_map_tile",
                         "storage_get_map_tiles",
                         "storage_hard_delete_map_tile",
                         "storage_delete_map_tile"};

// gtest ties a TEST_P to the fixture named in it, not to the base class. SoftDeletes therefore
// needs its own instantiation, and the RecordKinds tests do not run a second time through it.
INSTANTIATE_TEST_SUITE_P(Storage, SoftDeletes, ::testing::Values(kPins, kMapTiles));

// A new kind is covered by adding an entry here, in the order table, add, update, list, remove. An
// empty update sends the rewrite through the add. The remove command must accept an id, as
// storage_clear_route_history does despite its name.
INSTANTIATE_TEST_SUITE_P(
    Storage, RecordKinds,
    ::testing::Values(
        kPins,
        KindCase{"pin_collections", "storage_add_pin_collection", "storage_update_pin_collection",
                 "storage_get_pin_collections", "storage_delete_pin_collection"},
        KindCase{"emergency_destinations", "storage_add_destination", "storage_update_destination",
                 "storage_get_destinations", "storage_delete_destination"},
        KindCase{"shared_destinations", "storage_add_shared_destination",
                 "storage_update_shared_destination", "storage_get_shared_destinations",
                 "storage_delete_shared_destination"},
        KindCase{"vehicle_profiles", "storage_add_vehicle_profile",
                 "storage_update_vehicle_profile", "storage_get_vehicle_profiles",
                 "storage_delete_vehicle_profile"},
        KindCase{"route_history", "storage_add_route_history", "", "storage_get_route_history",
                 "storage_clear_route_history"},
        KindCase{"tracks", "storage_add_track", "storage_update_track", "storage_get_tracks",
                 "storage_delete_track"},
        KindCase{"saved_trips", "storage_save_trip", "", "storage_get_saved_trips",
                 "storage_delete_trip"},
        kMapTiles));

// Updating the unknown pin "p9" answers null and leaves the table empty, whereas updating the
// unknown track "t1" inserts it. The id argument wins over the one in the record: the row is "t1",
// not "t2".
TEST(RecordKindsUpdate, PinUpdateNeverInsertsWhileTheOtherUpdatesDo) {
  StorageFixture f;
  EXPECT_EQ(f.call("storage_update_pin", {{"id", "p9"}, {"dataJson", "{}"}}).text, "null");
  EXPECT_EQ(f.column("SELECT count(*) FROM user_pins"), V{"0"});
  ASSERT_TRUE(f.call("storage_update_track", {{"id", "t1"}, {"dataJson", R"({"id":"t2"})"}}).ok);
  EXPECT_EQ(f.column("SELECT id FROM tracks"), V{"t1"});
}

// An update does not merge with the old row. Columns are worked out from the new record alone, so
// {} takes priority from 5 back to 0 and size_bytes from 9 back to 0.
TEST(RecordKindsUpdate, EveryWriteSetsEveryColumnAnew) {
  StorageFixture f;
  ASSERT_TRUE(f.write("storage_add_pin", R"({"id":"p1","priority":5})").ok);
  ASSERT_TRUE(f.call("storage_update_pin", {{"id", "p1"}, {"dataJson", "{}"}}).ok);
  EXPECT_EQ(f.column("SELECT priority FROM user_pins"), V{"0"});
  ASSERT_TRUE(f.write("storage_add_map_tile", R"({"id":"m1","bounds":[1],"sizeBytes":9})").ok);
  ASSERT_TRUE(f.call("storage_update_map_tile", {{"id", "m1"}, {"dataJson", "{}"}}).ok);
  // The bounds column holds the text null, not SQL NULL: joining SQL NULL with || would make the
  // whole result NULL.
  EXPECT_EQ(f.column("SELECT bounds_json || ':' || size_bytes FROM map_tiles"), V{"null:0"});
}

TEST(RecordKindsSingleRows, PreferencesAndManifestKeepOneRow) {
  StorageFixture f;
  EXPECT_EQ(f.call("storage_get_preferences").text, "null");
  // The record's own id "x" is not used for the row, which has a fixed id. The second write
  // replaces the first, and as it has no lastUpdated the column falls from 3 to 0.
  ASSERT_TRUE(f.write("storage_set_preferences", R"({"id":"x","lastUpdated":3})").ok);
  ASSERT_TRUE(f.write("storage_set_preferences", R"({"theme":"dark"})").ok);
  EXPECT_EQ(f.column("SELECT id || ':' || last_updated FROM user_preferences"),
            V{"user-preferences:0"});
  EXPECT_EQ(f.call("storage_get_preferences").value, Json::parse(R"({"theme":"dark"})"));

  // The clock is fixed so that fetched_at has a known value.
  f.set_clock(1234);
  // The manifest is stored without being parsed, so even this text is accepted. Reading it back
  // answers null rather than an error, and a later valid manifest replaces it.
  ASSERT_TRUE(f.write("storage_save_tile_manifest", "not json at all").ok);
  EXPECT_EQ(f.column("SELECT data_json || ':' || fetched_at FROM tile_manifest"),
            V{"not json at all:1234"});
  EXPECT_EQ(f.call("storage_get_tile_manifest").text, "null");
  ASSERT_TRUE(f.write("storage_save_tile_manifest", R"({"tiles":[]})").ok);
  EXPECT_EQ(f.call("storage_get_tile_manifest").value, Json::parse(R"({"tiles":[]})"));
}

TEST(RecordKindsSingleRows, MapStylesAreReadByTileAndThemeAndDeletedByTile) {
  StorageFixture f;
  auto get = [&](const char* tile, const char* type) {
    return f.call("storage_get_map_style", {{"tileCode", tile}, {"styleType", type}});
  };
  EXPECT_EQ(get("t", "dark").text, "null");
  ASSERT_TRUE(
      f.write("storage_save_map_style",
              R"({"id":"t-dark","tileCode":"t","styleType":"dark","styleJson":"{\"v\":8}"})")
          .ok);
  // This record leaves out styleType and is found under "light". Its styleJson is an object rather
  // than a string holding JSON, and it reads back as an empty object. The explicit version 0 is
  // kept, while the dark style without a version gets 1.
  ASSERT_TRUE(f.write("storage_save_map_style",
                      R"({"id":"t-light","tileCode":"t","styleJson":{"v":8},"version":0})")
                  .ok);
  EXPECT_EQ(get("t", "dark").value, Json::parse(R"({"v":8})"));
  EXPECT_EQ(get("t", "light").value, Json::object());
  EXPECT_EQ(f.column("SELECT version FROM map_styles ORDER BY id"), (V{"1", "0"}));
  ASSERT_TRUE(f.call("storage_delete_map_styles_for_tile", {{"tileCode", "t"}}).ok);
  EXPECT_EQ(f.column("SELECT count(*) FROM map_styles"), V{"0"});
}

// The second "a" replaces the first and moves ahead of "b". The expired "c" is left out of the
// normal list, but the migration command still gives it, hence 3 rows there and not 4.
TEST(RecordKindsLists, SharedDestinationWrittenAgainComesFirstAndExpiredIsHidden) {
  StorageFixture f;
  for (const char* r :
       {R"({"id":"a"})", R"({"id":"b"})", R"({"id":"c","status":"expired"})", R"({"id":"a"})"})
    ASSERT_TRUE(f.write("storage_add_shared_destination", r).ok);
  EXPECT_EQ(f.call("storage_get_shared_destinations").value,
            Json::parse(R"([{"id":"a"},{"id":"b"}])"));
  auto all = f.call("storage_get_all_for_migration", {{"table", "shared_destinations"}});
  EXPECT_EQ(all.value.size(), 3u);
}

// Asking for one user gives that user's tiles and those without a user, ordered by lastUsed with
// the latest first. The apostrophe in o'neil would break the statement if the name were pasted
// into the SQL text. Without a userId the list covers all three tiles.
TEST(RecordKindsLists, MapTilesOfOneUserIncludeTheUnownedOnes) {
  StorageFixture f;
  for (const char* r : {R"({"id":"mine","userId":"o'neil","lastUsed":2})",
                        R"({"id":"free","lastUsed":1})", R"({"id":"theirs","userId":"x"})"})
    ASSERT_TRUE(f.write("storage_add_map_tile", r).ok);
  auto ids = [](const Json& list) {
    V out;
    for (const auto& v : list) out.push_back(v["id"]);
    return out;
  };
  EXPECT_EQ(ids(f.call("storage_get_map_tiles", {{"userId", "o'neil"}}).value),
            (V{"mine", "free"}));
  EXPECT_EQ(ids(f.call("storage_get_map_tiles").value), (V{"mine", "free", "theirs"}));
  ASSERT_TRUE(f.write("storage_add_map_tile", R"({"id":"c1","code":"ab"})").ok);
  EXPECT_EQ(f.call("storage_get_map_tile_by_code", {{"code", "ab"}}).value["id"], "c1");
  // This is the soft delete, so the lookup by code has to skip hidden rows just as the list does.
  ASSERT_TRUE(f.call("storage_delete_map_tile", {{"id", "c1"}}).ok);
  EXPECT_EQ(f.call("storage_get_map_tile_by_code", {{"code", "ab"}}).text, "null");
}

}  // namespace
}  // namespace vorda::storage
