/*
 * Holds the SQL that creates the current tables and the step that brings an older database into
 * line with them. The creation script has to run first, since migrate_schema reads schema_version
 * and fails if that table is missing. The migration compares the stored version with
 * kSchemaVersion and, when it is lower, drops leftover indexes and columns and writes the new
 * version inside one transaction. A failure on the way rolls back, so the old version number stays
 * and the next call tries again.
 */
#include "storage/schema.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>

namespace vorda::storage {

// Can be run on each start, because the tables and indexes use IF NOT EXISTS and the version row
// is added only when schema_version is empty. An existing table is left exactly as it is, so
// columns from an older layout stay until migrate_schema drops them. A new database is also seeded
// with 1 and takes the same migration path, where it has no old columns to drop. The CHECK on id
// in user_preferences and tile_manifest limits each to one row, and the literal ids in their
// record kinds must match it.
const std::string_view kCreateSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS user_pins (
  id TEXT PRIMARY KEY,
  priority INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  sync_status TEXT NOT NULL DEFAULT 'local-only',
  last_updated INTEGER NOT NULL,
  data_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_pins_active ON user_pins(is_active);
CREATE INDEX IF NOT EXISTS idx_pins_sync ON user_pins(sync_status);
CREATE TABLE IF NOT EXISTS emergency_destinations (
  id TEXT PRIMARY KEY,
  priority INTEGER NOT NULL DEFAULT 0,
  sync_status TEXT NOT NULL DEFAULT 'local-only',
  last_updated INTEGER NOT NULL,
  data_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_dest_sync ON emergency_destinations(sync_status);
CREATE TABLE IF NOT EXISTS vehicle_profiles (
  id TEXT PRIMARY KEY,
  is_default INTEGER NOT NULL DEFAULT 0,
  last_used INTEGER NOT NULL DEFAULT 0,
  last_updated INTEGER NOT NULL,
  data_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vp_default ON vehicle_profiles(is_default);
CREATE TABLE IF NOT EXISTS user_preferences (
  id TEXT PRIMARY KEY CHECK (id = 'user-preferences'),
  data_json TEXT NOT NULL,
  last_updated INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS route_history (
  id TEXT PRIMARY KEY,
  calculated_at INTEGER NOT NULL,
  data_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_rh_calc ON route_history(calculated_at);
CREATE TABLE IF NOT EXISTS pin_collections (
  id TEXT PRIMARY KEY,
  is_active INTEGER NOT NULL DEFAULT 1,
  sync_status TEXT NOT NULL DEFAULT 'local-only',
  last_updated INTEGER NOT NULL,
  data_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS shared_destinations (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL DEFAULT 'pending',
  expires_at INTEGER NOT NULL,
  data_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sd_expires ON shared_destinations(expires_at);
CREATE INDEX IF NOT EXISTS idx_sd_status ON shared_destinations(status);
CREATE TABLE IF NOT EXISTS tracks (
  id TEXT PRIMARY KEY,
  last_updated INTEGER NOT NULL,
  data_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS saved_trips (
  id TEXT PRIMARY KEY,
  updated_at TEXT NOT NULL,
  data_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS map_tiles (
  id TEXT PRIMARY KEY,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  user_id TEXT,
  tier TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  bounds_json TEXT NOT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  download_date INTEGER NOT NULL,
  last_used INTEGER NOT NULL,
  data_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mt_code ON map_tiles(code);
CREATE INDEX IF NOT EXISTS idx_mt_user ON map_tiles(user_id);
CREATE INDEX IF NOT EXISTS idx_mt_active ON map_tiles(is_active);
CREATE TABLE IF NOT EXISTS map_styles (
  id TEXT PRIMARY KEY,
  tile_code TEXT NOT NULL,
  style_type TEXT NOT NULL,
  style_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  version INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS tile_manifest (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  data_json TEXT NOT NULL,
  fetched_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS geocoding_cache (
  id TEXT PRIMARY KEY,
  query TEXT NOT NULL,
  results_json TEXT NOT NULL,
  cached_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  hit_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_gc_expires ON geocoding_cache(expires_at);
INSERT INTO schema_version (version)
  SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
)sql";

namespace {

// Run before the columns are dropped, because SQLite refuses DROP COLUMN while an index still uses
// the column. IF EXISTS lets it pass on a database that never had them.
constexpr std::string_view kDropDeadIndexesSql =
    "DROP INDEX IF EXISTS idx_pins_category;"
    "DROP INDEX IF EXISTS idx_pins_coords;"
    "DROP INDEX IF EXISTS idx_dest_category;"
    "DROP INDEX IF EXISTS idx_vp_type;"
    "DROP INDEX IF EXISTS idx_tracks_type;"
    "DROP INDEX IF EXISTS idx_tracks_status;";

// An initializer_list does not own its elements; it refers to an array that lives as long as the
// list object it first initialised. The entries are therefore built in place in the static table
// and read by reference, and a copy must not outlive that table.
struct LegacyColumns {
  std::string_view table;
  std::initializer_list<std::string_view> columns;
};

// The columns of version 1 that version 2 no longer has, in the order they are dropped.
const std::array<LegacyColumns, 7>& legacy_column_table() {
  static const std::array<LegacyColumns, 7> t = {{
      {"user_pins",
       {"name", "category", "latitude", "longitude", "visibility", "is_favorite", "server_version",
        "linked_destination_id", "created_at"}},
      {"emergency_destinations", {"name", "category", "server_version", "created_at"}},
      {"vehicle_profiles", {"name", "vehicle_type", "created_at"}},
      {"pin_collections", {"name", "collection_type", "created_at"}},
      {"tracks", {"name", "track_type", "status", "created_at"}},
      {"saved_trips", {"name", "created_at"}},
      {"route_history", {"destination_id"}},
  }};
  return t;
}

// COALESCE turns the NULL that MAX gives for an empty table into 0, so a database with no version
// row counts as older than any numbered one.
Result<std::int64_t> read_version(sqlite::Db& db) {
  auto stmt = db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!stmt) return err("read schema_version: " + stmt.error());
  auto row = stmt->step();
  if (!row) return err("read schema_version: " + row.error());
  if (!*row) return err("read schema_version: Query returned no rows");
  // Without this check SQLite would quietly convert another type to a number, and a text without
  // leading digits would read as version 0.
  if (stmt->column_type(0) != SQLITE_INTEGER)
    return err("read schema_version: the version is not an integer");
  return stmt->column_int(0);
}

// Table names here come only from the fixed legacy table above.
Result<bool> has_column(sqlite::Db& db, std::string_view table, std::string_view column) {
  auto stmt = db.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!stmt) return err(fmt::format("table_info({}): {}", table, stmt.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    // SQLite returns no rows for a table that does not exist, so a missing table also answers
    // false and its columns are skipped.
    if (!*row) return false;
    // Column 1 of table_info is the column's name. The comparison is case-sensitive, although
    // SQLite's own column names are not.
    if (stmt->column_text(1) == column) return true;
  }
}

// Needs an open transaction from the caller, as it returns at the first failure without undoing
// earlier drops. The version is written last, so it changes only once each drop has succeeded.
Status drop_legacy(sqlite::Db& db) {
  if (auto s = db.exec(kDropDeadIndexesSql); !s) return err("drop dead indexes: " + s.error());
  for (const auto& entry : legacy_column_table()) {
    for (auto column : entry.columns) {
      auto present = has_column(db, entry.table, column);
      if (!present) return std::move(present).take_error();
      // SQLite has no IF EXISTS for DROP COLUMN, so a column that is already gone has to be
      // skipped here or the statement would fail.
      if (!*present) continue;
      if (auto s = db.exec(fmt::format("ALTER TABLE {} DROP COLUMN {}", entry.table, column)); !s)
        return err(fmt::format("drop {}.{}: {}", entry.table, column, s.error()));
    }
  }
  // Deleting first leaves a single row holding 2, where a plain insert would keep the old 1 beside
  // it.
  if (auto s =
          db.exec("DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (2);");
      !s)
    return err("bump schema_version: " + s.error());
  return {};
}

}  // namespace

Status migrate_schema(sqlite::Db& db) {
  auto version = read_version(db);
  if (!version) return std::move(version).take_error();
  // A database with a higher version than this program knows is also left untouched and reported
  // as success.
  if (*version >= kSchemaVersion) return {};
  // Takes the write lock before the first change, so a busy database is reported here with nothing
  // yet dropped.
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return err("begin migration: " + s.error());
  auto migrated = drop_legacy(db);
  if (!migrated) {
    static_cast<void>(db.exec("ROLLBACK"));  // the failure above is what the caller hears
    return migrated;
  }
  // A commit that fails, for example because the database is busy, can leave the transaction open.
  // The rollback closes it so the connection can be used again; its own result is ignored in
  // favour of the commit's error.
  if (auto s = db.exec("COMMIT"); !s) {
    static_cast<void>(db.exec("ROLLBACK"));
    return err("commit migration: " + s.error());
  }
  return {};
}

}  // namespace vorda::storage
