/*
 * Starts storage on files prepared in different states, then checks the result through separate
 * connections and the application's registered states. A test that needs an older or damaged file
 * writes it before calling start(), because opening and migrating both happen inside that call.
 * The two databases stand apart: when the user-data file cannot be used, start-up still succeeds
 * and registers the area-study state, and the storage commands then answer that their state is
 * missing.
 */
#include "storage/init_storage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "data_dir/data_root.h"
#include "main/data_layer.h"
#include "storage/storage_state.h"
#include "testkit/databases.h"
#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::storage {
namespace {

namespace fs = std::filesystem;
using testkit::column_of;
using testkit::exec_ok;
using testkit::open_database;
using V = std::vector<std::string>;

constexpr const char* kTables =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
    "ORDER BY name";
// The name filter also leaves out the automatic indexes that SQLite makes for text primary keys.
constexpr const char* kIndexes =
    "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
    "ORDER BY name";

class InitStorage : public ::testing::Test {
 protected:
  fs::path root() const { return t.home() / "data"; }
  fs::path data_db() const { return root() / "vorda_data.db"; }

  // Start-up has to report success even where the user-data file is unusable, so tests of such
  // files check the registered states afterwards. A failed ASSERT here leaves only this helper,
  // and the calling test runs on.
  void start() {
    fs::create_directories(root());
    t.set_data_root(root());
    ASSERT_TRUE(init_storage(t.app()).ok());
  }
  bool storage_registered() { return t.app().states().get<StorageState>() != nullptr; }
  bool area_study_registered() { return t.app().states().get<AreaStudyState>() != nullptr; }

  // A user-data file as version 1 left it: the legacy columns and indexes, and rows in them.
  void write_version_one() {
    // This runs before start(), so the folder does not exist yet.
    fs::create_directories(root());
    auto db = open_database(data_db());
    // Only two tables of the layout are present. Both carry columns that version 2 no longer has,
    // and two indexes cover such columns, so the migration has indexes to remove as well as
    // columns.
    exec_ok(db, R"(
      CREATE TABLE schema_version (version INTEGER PRIMARY KEY);
      INSERT INTO schema_version VALUES (1);
      CREATE TABLE user_pins (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '',
        category TEXT NOT NULL DEFAULT '', latitude REAL NOT NULL DEFAULT 0,
        longitude REAL NOT NULL DEFAULT 0, priority INTEGER NOT NULL DEFAULT 0,
        is_active INTEGER NOT NULL DEFAULT 1, sync_status TEXT NOT NULL DEFAULT 'local-only',
        last_updated INTEGER NOT NULL, data_json TEXT NOT NULL);
      CREATE INDEX idx_pins_category ON user_pins(category);
      CREATE INDEX idx_pins_coords ON user_pins(latitude, longitude);
      INSERT INTO user_pins (id, name, category, latitude, longitude, last_updated, data_json)
        VALUES ('p1', 'Home', 'shelter', 1.5, 2.5, 7, '{"id":"p1"}'),
               ('p2', 'Well', 'water', 3.5, 4.5, 8, '{"id":"p2"}');
      CREATE TABLE tracks (id TEXT PRIMARY KEY, name TEXT NOT NULL, status TEXT NOT NULL,
        last_updated INTEGER NOT NULL, data_json TEXT NOT NULL);
      INSERT INTO tracks VALUES ('t1', 'Walk', 'done', 3, '{"id":"t1"}');
    )");
  }

  testkit::TestApp t;
};

TEST_F(InitStorage, FreshRootGetsTheWholeLayoutAtVersionTwoAndBothFilesInWal) {
  start();
  EXPECT_TRUE(storage_registered());
  EXPECT_TRUE(area_study_registered());

  auto db = open_database(data_db());
  EXPECT_EQ(
      column_of(db, kTables),
      (V{"emergency_destinations", "geocoding_cache", "map_styles", "map_tiles", "pin_collections",
         "route_history", "saved_trips", "schema_version", "shared_destinations", "tile_manifest",
         "tracks", "user_pins", "user_preferences", "vehicle_profiles"}));
  EXPECT_EQ(column_of(db, kIndexes),
            (V{"idx_dest_sync", "idx_gc_expires", "idx_mt_active", "idx_mt_code", "idx_mt_user",
               "idx_pins_active", "idx_pins_sync", "idx_rh_calc", "idx_sd_expires", "idx_sd_status",
               "idx_vp_default"}));
  // A fresh file gets the row for version 2 alone, with no row for version 1 before it.
  EXPECT_EQ(column_of(db, "SELECT version FROM schema_version"), V{"2"});
  // WAL mode is stored in the database file, so this new connection reports what start-up set.
  EXPECT_EQ(column_of(db, "PRAGMA journal_mode"), V{"wal"});

  auto area = open_database(root() / "vorda_area_study.db");
  // Start-up creates the area-study file but puts no tables in it.
  EXPECT_EQ(column_of(area, kTables), V{});
  EXPECT_EQ(column_of(area, "PRAGMA journal_mode"), V{"wal"});
}

TEST_F(InitStorage, SecondStartOnTheSameFilesAddsNoVersionRow) {
  start();
  // The first application is still alive and holds its connection, so the second start opens files
  // that are already in use.
  testkit::TestApp second;
  second.set_data_root(root());
  ASSERT_TRUE(init_storage(second.app()).ok());
  ASSERT_NE(second.app().states().get<StorageState>(), nullptr);
  auto db = open_database(data_db());
  EXPECT_EQ(column_of(db, "SELECT version FROM schema_version"), V{"2"});
}

TEST_F(InitStorage, VersionOneKeepsItsRowsAndLosesTheLegacyColumnsAndIndexes) {
  write_version_one();
  start();
  EXPECT_TRUE(storage_registered());
  auto db = open_database(data_db());
  EXPECT_EQ(column_of(db, "SELECT name FROM pragma_table_info('user_pins')"),
            (V{"id", "priority", "is_active", "sync_status", "last_updated", "data_json"}));
  EXPECT_EQ(column_of(db, "SELECT name FROM pragma_table_info('tracks')"),
            (V{"id", "last_updated", "data_json"}));
  // Joins the surviving columns into one text per row, such as p1:7:{"id":"p1"}, to show that
  // values stayed with their ids when the other columns went.
  EXPECT_EQ(column_of(db,
                      "SELECT id || ':' || last_updated || ':' || data_json FROM user_pins "
                      "ORDER BY id"),
            (V{R"(p1:7:{"id":"p1"})", R"(p2:8:{"id":"p2"})"}));
  EXPECT_EQ(column_of(db, "SELECT id FROM tracks"), V{"t1"});
  // The pattern covers idx_pins_category and idx_pins_coords. SQLite refuses to drop a column that
  // an index uses, so these must go before their columns do.
  EXPECT_EQ(column_of(db, "SELECT name FROM sqlite_master WHERE name LIKE 'idx_pins_c%'"), V{});
  EXPECT_EQ(column_of(db, "SELECT version FROM schema_version"), V{"2"});
}

TEST_F(InitStorage, MigrationFailingPartWayLeavesVersionOneWhole) {
  write_version_one();
  {
    // An index the migration does not know makes the drop of tracks.name fail, after the
    // user_pins columns have already gone inside the migration.
    auto db = open_database(data_db());
    // The braces close this connection before start(), so it cannot hold a lock in the migration's
    // way.
    exec_ok(db, "CREATE INDEX idx_tracks_name ON tracks(name)");
  }
  start();
  EXPECT_FALSE(storage_registered());
  EXPECT_TRUE(area_study_registered());

  auto db = open_database(data_db());
  // SQLite undoes schema changes with the transaction, so the columns already dropped are back in
  // their old order.
  EXPECT_EQ(column_of(db, "SELECT name FROM pragma_table_info('user_pins')"),
            (V{"id", "name", "category", "latitude", "longitude", "priority", "is_active",
               "sync_status", "last_updated", "data_json"}));
  EXPECT_EQ(column_of(db,
                      "SELECT name FROM sqlite_master WHERE name LIKE 'idx_pins_c%' "
                      "ORDER BY name"),
            (V{"idx_pins_category", "idx_pins_coords"}));
  // The values are back too; columns added again after the failure would hold only their defaults.
  EXPECT_EQ(column_of(db, "SELECT category FROM user_pins ORDER BY id"), (V{"shelter", "water"}));
  // The version row belongs to the same transaction. With 2 left here, the next start would take
  // the half-done file as finished.
  EXPECT_EQ(column_of(db, "SELECT version FROM schema_version"), V{"1"});
  auto reply = t.invoke("storage_get_pins");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("state not managed"), std::string::npos) << reply.text;
}

TEST_F(InitStorage, VersionRowsOneAndTwoMeanNothingToMigrate) {
  fs::create_directories(root());
  {
    auto db = open_database(data_db());
    // With rows 1 and 2 the higher one decides. The tracks table keeps its old name column on
    // purpose: a migration started because of row 1 would drop it, so finding it below shows that
    // none ran.
    exec_ok(db,
            "CREATE TABLE schema_version (version INTEGER PRIMARY KEY);"
            "INSERT INTO schema_version VALUES (1), (2);"
            "CREATE TABLE tracks (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
            "last_updated INTEGER NOT NULL, data_json TEXT NOT NULL);");
  }
  start();
  auto db = open_database(data_db());
  EXPECT_EQ(column_of(db, "SELECT version FROM schema_version ORDER BY version"), (V{"1", "2"}));
  EXPECT_EQ(column_of(db, "SELECT name FROM pragma_table_info('tracks')"),
            (V{"id", "name", "last_updated", "data_json"}));
}

TEST_F(InitStorage, FileThatIsNoDatabaseLeavesOnlyTheAreaStudyState) {
  // SQLite checks the file header when it first reads the file, not when it opens it, so this
  // fault can show up later than the open call.
  testkit::write_file(data_db(), "these are my notes, not a database\n");
  start();
  EXPECT_FALSE(storage_registered());
  EXPECT_TRUE(area_study_registered());
  auto reply = t.invoke("storage_add_pin", R"({"dataJson":"{}"})");
  EXPECT_FALSE(reply.ok);
  // The whole text is compared, so the wording, with the command's name in it, is part of what
  // callers get.
  EXPECT_EQ(reply.text,
            "state not managed for field `state` on command `storage_add_pin`. You must call "
            "`.manage()` before using this command");
}

// The databases wait for the data root; the program's start resolves it first.
TEST_F(InitStorage, WithoutASavedRootTheDataLayerOpensUnderTheDefaultRoot) {
  // No data root has been set at this point, so start() is not used here; the call must fail
  // without registering anything.
  auto early = init_storage(t.app());
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), data_dir::kStillInitializing);
  EXPECT_FALSE(storage_registered());

  ASSERT_TRUE(startup::open_data_layer(t.app()).ok());
  // This local root hides the fixture's root(), which names a different folder.
  const auto root = t.home() / ".local/share/ruz.irozidavo.zevivir";
  EXPECT_EQ(*t.app().data_root_cell().get(), root);
  EXPECT_TRUE(std::filesystem::exists(root / "vorda_data.db"));
  EXPECT_TRUE(storage_registered());
  EXPECT_TRUE(area_study_registered());
}

TEST_F(InitStorage, ChecksRefuseASecondPreferencesRowAndASecondManifest) {
  start();
  auto db = open_database(data_db());
  EXPECT_FALSE(db.exec("INSERT INTO user_preferences VALUES ('other', '{}', 0)").ok());
  EXPECT_FALSE(db.exec("INSERT INTO tile_manifest VALUES (2, '{}', 0)").ok());
  // The same statement with id 1 is accepted, so the refusal above comes from the id and not from
  // the number or type of the values.
  EXPECT_TRUE(db.exec("INSERT INTO tile_manifest VALUES (1, '{}', 0)").ok());
}

}  // namespace
}  // namespace vorda::storage
