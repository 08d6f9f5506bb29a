// The reads, deletes and the wipe. Statement texts are constants of this file; whatever the
// interface sends reaches a statement only as a bound parameter. Every command of this file
// answers within the call and takes StorageState.

#include <fmt/format.h>

#include <array>

#include "storage/lock_db.h"
#include "storage/record_read.h"
#include "storage/storage_commands.h"
#include "storage/storage_state.h"
#include "storage/value_rules.h"
#include "support/logging.h"

namespace vorda::storage {
namespace {

using commands::Answer;
using commands::CommandContext;
using commands::CommandDef;

// The only tables storage_get_all_for_migration may read. SQL cannot bind a table name as a
// parameter, so the name in the statement has to come from this list. A table added here needs a
// data_json column.
constexpr std::array<std::string_view, 8> kMigrationScopeTables = {"user_pins",
                                                                   "pin_collections",
                                                                   "emergency_destinations",
                                                                   "shared_destinations",
                                                                   "vehicle_profiles",
                                                                   "route_history",
                                                                   "tracks",
                                                                   "saved_trips"};

// The tables clear_all_data empties, in this order. A table left out keeps its rows through a
// wipe. The connection enforces foreign keys, so the position counts wherever one table refers to
// another.
constexpr std::array<std::string_view, 13> kWipeOrder = {
    "user_pins",           "emergency_destinations",
    "vehicle_profiles",    "user_preferences",
    "route_history",       "pin_collections",
    "shared_destinations", "tracks",
    "saved_trips",         "map_tiles",
    "map_styles",          "geocoding_cache",
    "tile_manifest"};

// Stands in only for an absent limit; a limit of 0 is passed on and gives an empty list.
constexpr std::uint32_t kDefaultRouteHistoryLimit = 100;

// The result type of `work` picks the overload in locked(): a Json value is turned into an answer
// here, while a std::string is taken as finished JSON text and is not encoded a second time as a
// string.
Answer as_answer(const json::Json& value) { return commands::answer(value); }
// A list read's text is its answer as it is.
Answer as_answer(std::string list) { return commands::JsonText{std::move(list)}; }

// Takes the lock for the whole of `work` and answers what it gives: a value, or a list's text.
template <class Work>
Answer locked(CommandContext& c, Work work) {
  auto& state = c.state_as<StorageState>();
  // The guard lives until the function returns, so the statements of one command never interleave
  // with those of another. A poisoned lock ends the command before `work` runs.
  auto guard = lock_db(state.db);
  if (!guard) return std::move(guard).take_error();
  auto value = work(state, **guard);
  if (!value) return std::move(value).take_error();
  return as_answer(std::move(*value));
}

// A delete: one row by `id` of a table (delete_row_by_id), or a statement of its own with its
// one text argument, if any, bound to ?1.
struct Delete {
  // When this is not empty it decides the delete and `sql` is ignored. The views are kept by the
  // command table for the life of the process, so they must point at literals.
  std::string_view by_id_table;
  std::string_view sql = {};
  // Empty means no argument: delete_row then declares none and delete_rows binds none. It must not
  // be empty together with by_id_table, because the id is read from params[0].
  std::string_view arg_key = "id";
};

Answer delete_rows(const Delete& d, CommandContext& c) {
  TextParams params;
  // Arguments are read before the lock is taken, so a command does not hold the database while it
  // looks at its input.
  if (!d.arg_key.empty()) params.push_back(c.args.text(d.arg_key));
  return locked(c, [&](StorageState&, sqlite::Db& db) -> Result<json::Json> {
    if (!d.by_id_table.empty()) {
      if (auto s = delete_row_by_id(db, d.by_id_table, params[0]); !s)
        return std::move(s).take_error();
    } else if (auto r = run_statement(db, d.sql, params); !r) {
      return std::move(r).take_error();
    }
    // The answer is null and carries no count of the rows touched.
    return json::Json(nullptr);
  });
}

Answer get_map_tiles(CommandContext& c) {
  auto user = c.args.optional_text("userId");
  return locked(c, [&](StorageState&, sqlite::Db& db) {
    // Without a userId the active tiles of all users are listed. With "u1" the list holds the
    // tiles of u1 and those whose user_id is NULL, but not those of u2.
    if (!user)
      return list_read(
          db, "SELECT data_json FROM map_tiles WHERE is_active = 1 ORDER BY last_used DESC");
    return list_read(db,
                     "SELECT data_json FROM map_tiles WHERE is_active = 1 AND "
                     "(user_id = ?1 OR user_id IS NULL) ORDER BY last_used DESC",
                     {*user});
  });
}

Answer get_route_history(CommandContext& c) {
  auto limit = c.args.optional_unsigned("limit").value_or(kDefaultRouteHistoryLimit);
  return locked(c, [&](StorageState&, sqlite::Db& db) {
    // The limit is formatted into the text, which is sound because it is an unsigned number and
    // can only add digits. It can also never be negative, which SQLite would read as no limit at
    // all.
    return list_read(
        db, fmt::format("SELECT data_json FROM route_history ORDER BY calculated_at DESC LIMIT {}",
                        limit));
  });
}

// Gives the rows as stored, in no fixed order and without the is_active or status filters of the
// ordinary lists, so a pin that storage_delete_pin has switched off is still included.
Answer get_all_for_migration(CommandContext& c) {
  const std::string table = c.args.text("table");
  return locked(c, [&](StorageState&, sqlite::Db& db) -> Result<std::string> {
    // The requested name is only compared; the text put into the statement is the matching
    // constant. "user_preferences", for example, is wiped by clear_all_data but is not in this
    // list, so it ends in the error below.
    for (auto scoped : kMigrationScopeTables)
      if (scoped == table) return list_read(db, fmt::format("SELECT data_json FROM {} ", scoped));
    return err("storage_get_all_for_migration: table not in scope: " + table);
  });
}

Answer get_map_style(CommandContext& c) {
  // The row id is built from both arguments: tileCode "abc" and styleType "dark" look up
  // "abc-dark". Whatever stores a style has to form its id the same way.
  const std::string id = fmt::format("{}-{}", c.args.text("tileCode"), c.args.text("styleType"));
  return locked(c, [&](StorageState&, sqlite::Db& db) {
    return single_read(db, "SELECT style_json FROM map_styles WHERE id = ?1", {id});
  });
}

Answer get_cached_geocode(CommandContext& c) {
  const std::string id = c.args.text("queryHash");
  return locked(c, [&](StorageState& state, sqlite::Db& db) -> Result<json::Json> {
    // The time comes from the state's clock, as in cleanup_expired_cache. An entry with expires_at
    // 1000 is a hit at 999 and a miss from 1000 on; the cleanup deletes it from 1001 on.
    const std::int64_t now = state.clock();
    auto stmt =
        db.prepare("SELECT results_json FROM geocoding_cache WHERE id = ?1 AND expires_at > ?2");
    if (!stmt) return std::move(stmt).take_error();
    if (auto s = stmt->bind_text(1, id); !s) return std::move(s).take_error();
    if (auto s = stmt->bind_int(2, now); !s) return std::move(s).take_error();
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    // An unknown hash and an expired entry look the same to the caller: both answer null.
    if (!*row) return json::Json(nullptr);
    // The column must be read while the statement still stands on its row. A failure is kept in
    // `text` and reported only after the hit has been counted.
    auto text = read_text_column(*stmt);
    stmt = sqlite::Statement();  // done with the SELECT before the UPDATE
    // A failed count does not spoil the hit.
    static_cast<void>(run_statement(
        db, "UPDATE geocoding_cache SET hit_count = hit_count + 1 WHERE id = ?1", {id}));
    if (!text) return std::move(text).take_error();
    auto value = parse_record(*text);
    // A stored text that does not parse is answered as null, like a miss, rather than as an error.
    return value ? std::move(value.value()) : json::Json(nullptr);
  });
}

Answer cleanup_expired_cache(CommandContext& c) {
  return locked(c, [&](StorageState& state, sqlite::Db& db) -> Result<json::Json> {
    const std::int64_t now = state.clock();
    auto stmt = db.prepare("DELETE FROM geocoding_cache WHERE expires_at < ?1");
    if (!stmt) return std::move(stmt).take_error();
    if (auto s = stmt->bind_int(1, now); !s) return std::move(s).take_error();
    if (auto s = stmt->run(); !s) return std::move(s).take_error();
    // changes() reports on the connection's latest data change, so it is read before anything else
    // runs; the lock keeps other commands from slipping a statement in between.
    return json::Json(static_cast<std::uint32_t>(db.changes()));
  });
}

// The wipe is one transaction: a failing table leaves every table as it was.
Answer clear_all_data(CommandContext& c) {
  return locked(c, [&](StorageState&, sqlite::Db& db) -> Result<json::Json> {
    // IMMEDIATE takes the write lock at once, so a competing writer makes the batch fail before
    // the first DELETE. The text becomes "BEGIN IMMEDIATE;DELETE FROM user_pins;" and so on, up to
    // "COMMIT;".
    std::string batch = "BEGIN IMMEDIATE;";
    for (auto table : kWipeOrder) batch += fmt::format("DELETE FROM {};", table);
    batch += "COMMIT;";
    if (auto s = db.exec(batch); !s) {
      // The batch stops at its first failing statement, which can leave the transaction open;
      // later commands on this shared connection would then run inside it. If BEGIN itself failed
      // there is nothing to roll back, hence the check. The error reported is the batch's, not the
      // rollback's.
      if (db.in_transaction()) static_cast<void>(db.exec("ROLLBACK"));
      return err("Failed to clear data: " + s.error());
    }
    log::get("storage")->info("All user data cleared from SQLite");
    return json::Json(nullptr);
  });
}

// Gives every row of this table the same run mode and the same tie to StorageState, which locked()
// relies on when it fetches the state.
CommandDef storage_row(std::string_view name, std::vector<commands::FieldSpec> args,
                       commands::Body body) {
  return {name, std::move(args), commands::Runs::UserData, commands::state_of<StorageState>,
          std::move(body)};
}

// The records a fixed statement lists.
CommandDef list_row(std::string_view name, std::string_view sql) {
  // The lambda keeps only a view of `sql`, so callers must pass a literal or other text that
  // outlives the command table.
  return storage_row(name, {}, [sql](CommandContext& c) {
    return locked(c, [&](StorageState&, sqlite::Db& db) { return list_read(db, sql); });
  });
}

// One record or null; the text arguments `keys` are bound to ?1, ?2, ... in order.
CommandDef single_row(std::string_view name, std::string_view sql,
                      std::vector<std::string_view> keys = {}) {
  std::vector<commands::FieldSpec> args;
  args.reserve(keys.size());
  // The same keys declare the arguments here and bind them below, so their order has to follow the
  // ?1, ?2 numbering of the statement.
  for (auto key : keys) args.push_back(commands::shorthand::text(key));
  return storage_row(name, std::move(args), [sql, keys = std::move(keys)](CommandContext& c) {
    TextParams params;
    for (auto key : keys) params.push_back(c.args.text(key));
    return locked(c, [&](StorageState&, sqlite::Db& db) { return single_read(db, sql, params); });
  });
}

CommandDef delete_row(std::string_view name, Delete d) {
  std::vector<commands::FieldSpec> args;
  if (!d.arg_key.empty()) args.push_back(commands::shorthand::text(d.arg_key));
  // `d` is captured by copy, since the parameter is gone by the time the command runs.
  return storage_row(name, std::move(args), [d](CommandContext& c) { return delete_rows(d, c); });
}

}  // namespace

std::span<const CommandDef> record_read_rows() {
  using namespace commands::shorthand;
  using commands::Type;
  // Built once, at the first call; being static, it keeps the returned span valid for the rest of
  // the process. In the delete rows, {"tracks"} names a table to delete from by id, {{}, "..."}
  // leaves the table empty and gives a statement, and a third {} replaces the default "id" with no
  // argument. Some deletes only set is_active to 0, and the matching hard delete removes the row.
  static const std::vector<CommandDef> rows = {
      list_row("storage_get_pins",
               "SELECT data_json FROM user_pins WHERE is_active = 1 ORDER BY priority DESC, "
               "last_updated DESC"),
      delete_row("storage_delete_pin", {{}, "UPDATE user_pins SET is_active = 0 WHERE id = ?1"}),
      delete_row("storage_hard_delete_pin", {{}, "DELETE FROM user_pins WHERE id = ?1"}),
      list_row("storage_get_destinations",
               "SELECT data_json FROM emergency_destinations ORDER BY priority DESC, last_updated "
               "DESC"),
      delete_row("storage_delete_destination", {"emergency_destinations"}),
      list_row("storage_get_vehicle_profiles",
               "SELECT data_json FROM vehicle_profiles ORDER BY is_default DESC, last_used DESC"),
      delete_row("storage_delete_vehicle_profile", {"vehicle_profiles"}),
      single_row("storage_get_preferences",
                 "SELECT data_json FROM user_preferences WHERE id = 'user-preferences'"),
      storage_row("storage_get_route_history", {{"limit", Type::U32, true}}, get_route_history),
      delete_row("storage_clear_route_history", {{}, "DELETE FROM route_history", {}}),
      list_row("storage_get_pin_collections",
               "SELECT data_json FROM pin_collections WHERE is_active = 1 ORDER BY last_updated "
               "DESC"),
      delete_row("storage_delete_pin_collection", {"pin_collections"}),
      list_row("storage_get_shared_destinations",
               "SELECT data_json FROM shared_destinations WHERE status != 'expired' ORDER BY "
               "rowid DESC"),
      delete_row("storage_delete_shared_destination", {"shared_destinations"}),
      list_row("storage_get_tracks", "SELECT data_json FROM tracks ORDER BY last_updated DESC"),
      delete_row("storage_delete_track", {"tracks"}),
      list_row("storage_get_saved_trips",
               "SELECT data_json FROM saved_trips ORDER BY updated_at DESC"),
      delete_row("storage_delete_trip", {"saved_trips"}),
      storage_row("storage_get_map_tiles", {optional_text("userId")}, get_map_tiles),
      single_row("storage_get_map_tile_by_code",
                 "SELECT data_json FROM map_tiles WHERE code = ?1 AND is_active = 1 LIMIT 1",
                 {"code"}),
      delete_row("storage_delete_map_tile",
                 {{}, "UPDATE map_tiles SET is_active = 0 WHERE id = ?1"}),
      delete_row("storage_hard_delete_map_tile", {"map_tiles"}),
      storage_row("storage_get_map_style", {text("tileCode"), text("styleType")}, get_map_style),
      delete_row("storage_delete_map_styles_for_tile",
                 {{}, "DELETE FROM map_styles WHERE tile_code = ?1", "tileCode"}),
      single_row("storage_get_tile_manifest", "SELECT data_json FROM tile_manifest WHERE id = 1"),
      storage_row("storage_get_cached_geocode", {text("queryHash")}, get_cached_geocode),
      storage_row("storage_cleanup_expired_cache", {}, cleanup_expired_cache),
      storage_row("storage_get_all_for_migration", {text("table")}, get_all_for_migration),
      storage_row("storage_clear_all_data", {}, clear_all_data),
  };
  return rows;
}

}  // namespace vorda::storage
