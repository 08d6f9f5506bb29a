/*
 * Describes, table by table, which columns a record write fills and where each value is found.
 * Small builder functions turn a name and a few settings into one Column, and each public function
 * strings them into a RecordKind held in a function-local static, built on the first call and
 * handed out by reference after that. write_plan walks these lists to make both the SQL and the
 * parameter list, so reordering columns here changes both together. Table and column names must
 * match the tables in kCreateSchemaSql.
 */
#include "storage/record_kinds.h"

namespace vorda::storage {
namespace {

Column id() { return {"id", Source::RowId}; }
Column record_text() { return {"data_json", Source::RecordText}; }
// Default takes an integer and then a text, so the 0 fills the integer slot. Column keeps views,
// so name, key and fallback must outlive the static lists, as string literals do.
Column text(std::string_view name, std::string_view key, std::string_view fallback = "") {
  return {name, Source::Key, key, Rule::Text, {0, fallback}};
}
Column optional_text(std::string_view name, std::string_view key) {
  return {name, Source::Key, key, Rule::OptionalText};
}
Column integer(std::string_view name, std::string_view key, std::int64_t fallback = 0) {
  return {name, Source::Key, key, Rule::Integer, {fallback, {}}};
}
Column flag(std::string_view name, std::string_view key, bool fallback) {
  return {name, Source::Key, key, Rule::Flag, {fallback ? 1 : 0, {}}};
}
Column json_text(std::string_view name, std::string_view key) {
  return {name, Source::Key, key, Rule::JsonText};
}
// The sql is pasted into the statement as it stands, so a text value must bring its own SQL
// quotes, as 'user-preferences' does, while the number 1 needs none.
Column literal(std::string_view name, std::string_view sql) {
  return {name, Source::Literal, {}, Rule::Text, {}, sql};
}

}  // namespace

const RecordKind& pins_kind() {
  static const RecordKind k{
      "user_pins",
      {id(), integer("priority", "priority"), flag("is_active", "isActive", true),
       text("sync_status", "syncStatus", "local-only"), integer("last_updated", "lastUpdated"),
       record_text()}};
  return k;
}

const RecordKind& pin_collections_kind() {
  static const RecordKind k{
      "pin_collections",
      {id(), flag("is_active", "isActive", true), text("sync_status", "syncStatus", "local-only"),
       integer("last_updated", "lastUpdated"), record_text()}};
  return k;
}

const RecordKind& destinations_kind() {
  static const RecordKind k{
      "emergency_destinations",
      {id(), integer("priority", "priority"), text("sync_status", "syncStatus", "local-only"),
       integer("last_updated", "lastUpdated"), record_text()}};
  return k;
}

const RecordKind& shared_destinations_kind() {
  static const RecordKind k{"shared_destinations",
                            {id(), text("status", "status", "pending"),
                             integer("expires_at", "expiresAt"), record_text()}};
  return k;
}

const RecordKind& vehicle_profiles_kind() {
  static const RecordKind k{
      "vehicle_profiles",
      {id(), flag("is_default", "isDefault", false), integer("last_used", "lastUsed"),
       integer("last_updated", "lastUpdated"), record_text()}};
  return k;
}

const RecordKind& preferences_kind() {
  // With no RowId column, needs_id stays false and a record without an id is accepted. The fixed
  // id meets the table's CHECK, so each upsert replaces the same single row.
  static const RecordKind k{
      "user_preferences",
      {literal("id", "'user-preferences'"), record_text(), integer("last_updated", "lastUpdated")}};
  return k;
}

const RecordKind& route_history_kind() {
  static const RecordKind k{"route_history",
                            {id(), integer("calculated_at", "calculatedAt"), record_text()}};
  return k;
}

const RecordKind& tracks_kind() {
  static const RecordKind k{"tracks",
                            {id(), integer("last_updated", "lastUpdated"), record_text()}};
  return k;
}

const RecordKind& saved_trips_kind() {
  static const RecordKind k{"saved_trips", {id(), text("updated_at", "updatedAt"), record_text()}};
  return k;
}

const RecordKind& map_tiles_kind() {
  // The table lets user_id and tier be NULL, hence optional_text; code and name are NOT NULL and
  // use text.
  static const RecordKind k{
      "map_tiles",
      {id(), text("code", "code"), text("name", "name"), optional_text("user_id", "userId"),
       optional_text("tier", "tier"), flag("is_active", "isActive", true),
       json_text("bounds_json", "bounds"), integer("size_bytes", "sizeBytes"),
       integer("download_date", "downloadDate"), integer("last_used", "lastUsed"), record_text()}};
  return k;
}

const RecordKind& map_styles_kind() {
  // This table has no data_json column, so a record's keys beyond the ones listed here are not
  // stored.
  static const RecordKind k{"map_styles",
                            {id(), text("tile_code", "tileCode"), text("style_type", "styleType"),
                             text("style_json", "styleJson", "{}"),
                             integer("created_at", "createdAt"), integer("version", "version", 1)}};
  return k;
}

const RecordKind& tile_manifest_kind() {
  // The literal id takes no parameter number, so the upsert ends in VALUES (1, ?1, ?2), with the
  // record text first and the write's clock second.
  static const RecordKind k{"tile_manifest",
                            {literal("id", "1"), record_text(), {"fetched_at", Source::Now}}};
  return k;
}

const RecordKind& geocoding_cache_kind() {
  // Since hit_count is a literal, writing an entry again under the same id sets its count back to
  // 0.
  static const RecordKind k{"geocoding_cache",
                            {id(), text("query", "query"), json_text("results_json", "results"),
                             integer("cached_at", "cachedAt"), integer("expires_at", "expiresAt"),
                             literal("hit_count", "0")}};
  return k;
}

}  // namespace vorda::storage
