// The single-record writes and the bulk imports: one table row per command, one body each.
// Every command of this file answers within the call and takes StorageState.

#include <array>

#include "storage/lock_db.h"
#include "storage/record_write.h"
#include "storage/storage_commands.h"
#include "storage/storage_state.h"

namespace vorda::storage {
namespace {

using commands::Answer;
using commands::CommandContext;
using commands::CommandDef;

// Which of the two middle steps comes first decides the answer when both would fail.
enum class Order { LockThenParse, ParseThenLock, LockOnly };

// One row of `kWrites`, read twice: `record_write_rows` turns it into the command's declared
// arguments, and `write` runs it. A new write therefore needs a new row and no new body.
struct WriteCommand {
  std::string_view name;
  // A function, not a reference, so the table holds no record kind itself; the kind is fetched by
  // the call in `write`, each time the command runs.
  const RecordKind& (*kind)();
  // Goes to `write_plan` with the kind. The name does not settle it: `storage_update_pin` is the
  // one row with `Update`, while the other update commands upsert.
  WriteStatement statement;
  // Decides both whether `id` is declared as an argument and whether `write` reads it, so the two
  // cannot drift apart.
  bool id_from_argument;
  // True answers the row's id as a JSON string, false answers null.
  bool answers_row_id;
  Order order;
};

constexpr auto U = WriteStatement::Upsert;
constexpr auto LP = Order::LockThenParse;
constexpr auto PL = Order::ParseThenLock;

// In the table's order. A write reads `dataJson`; one with its id from the argument reads `id`
// first.
const std::array<WriteCommand, 20> kWrites = {{
    {"storage_add_pin", pins_kind, U, false, true, LP},
    {"storage_update_pin", pins_kind, WriteStatement::Update, true, false, LP},
    {"storage_add_destination", destinations_kind, U, false, true, LP},
    {"storage_update_destination", destinations_kind, U, true, false, LP},
    {"storage_add_vehicle_profile", vehicle_profiles_kind, U, false, true, LP},
    {"storage_update_vehicle_profile", vehicle_profiles_kind, U, true, false, LP},
    {"storage_set_preferences", preferences_kind, U, false, false, PL},
    {"storage_add_route_history", route_history_kind, U, false, false, LP},
    {"storage_add_pin_collection", pin_collections_kind, U, false, true, LP},
    {"storage_update_pin_collection", pin_collections_kind, U, true, false, LP},
    {"storage_add_shared_destination", shared_destinations_kind, U, false, true, PL},
    {"storage_update_shared_destination", shared_destinations_kind, U, true, false, PL},
    {"storage_add_track", tracks_kind, U, false, true, LP},
    {"storage_update_track", tracks_kind, U, true, false, LP},
    {"storage_save_trip", saved_trips_kind, U, false, false, LP},
    {"storage_add_map_tile", map_tiles_kind, U, false, false, PL},
    {"storage_update_map_tile", map_tiles_kind, U, true, false, PL},
    {"storage_save_map_style", map_styles_kind, U, false, false, PL},
    {"storage_save_tile_manifest", tile_manifest_kind, U, false, false, Order::LockOnly},
    {"storage_save_geocode_cache", geocoding_cache_kind, U, false, false, PL},
}};

// Has no statement and no id flag because `import` plans an `Upsert` for every kind and answers
// what `bulk_import` returns.
struct BulkCommand {
  std::string_view name;
  const RecordKind& (*kind)();
  // `LockOnly` does not fit here: the parse step is what fills the records, so they would reach
  // `bulk_import` as default-constructed.
  Order order;
};

// In the table's order; each reads `recordsJson`.
const std::array<BulkCommand, 5> kBulkImports = {{
    {"storage_bulk_import_pins", pins_kind, LP},
    {"storage_bulk_import_destinations", destinations_kind, LP},
    {"storage_bulk_import_vehicle_profiles", vehicle_profiles_kind, LP},
    {"storage_bulk_import_trips", saved_trips_kind, LP},
    {"storage_bulk_import_map_tiles", map_tiles_kind, PL},
}};

// Takes the lock and parses in the command's order; the guard holds the lock until the answer.
template <class Parse>
Result<DbGuard> lock_and_parse(StorageState& state, Order order, Parse parse) {
  // A parse failure here returns before the lock is asked for. With unreadable JSON and a lock
  // that fails, `storage_set_preferences` answers the parse error, `storage_add_pin` the lock's
  // error.
  if (order == Order::ParseThenLock)
    if (auto s = parse(); !s) return std::move(s).take_error();
  auto guard = lock_db(state.db);
  if (!guard) return guard;
  // An error return from here destroys `guard`, which gives the lock back. `LockOnly` matches
  // neither test, so `parse` is not called at all.
  if (order == Order::LockThenParse)
    if (auto s = parse(); !s) return std::move(s).take_error();
  return guard;
}

Answer write(const WriteCommand& w, CommandContext& c) {
  auto& state = c.state_as<StorageState>();
  std::optional<std::string> id_arg;
  // Stays empty for rows without the argument, which is how the record input tells the two cases
  // apart.
  if (w.id_from_argument) id_arg = c.args.text("id");
  const std::string& text = c.args.text("dataJson");
  json::Json record;
  // The parsed record leaves through the captured `record`, since the helper returns only the
  // guard. For `storage_save_tile_manifest` this body never runs: `record` stays as constructed
  // and `dataJson` goes on unparsed.
  auto guard = lock_and_parse(state, w.order, [&]() -> Status {
    auto parsed = parse_record(text);
    if (!parsed) return std::move(parsed).take_error();
    record = std::move(parsed.value());
    return {};
  });
  if (!guard) return std::move(guard).take_error();
  const WritePlan plan = write_plan(w.kind(), w.statement);
  ReferenceMembers members;
  // Needs the plan's keys, so the plan comes first.
  members.read(record, plan.keys);
  RecordInput input{members.views, text, id_arg, state.clock()};
  if (auto s = write_record(**guard, plan, input); !s) return std::move(s).take_error();
  if (w.answers_row_id) return commands::answer(json::Json(std::string(row_id(input))));
  return commands::answer_null();
}

Answer import(const BulkCommand& b, CommandContext& c) {
  auto& state = c.state_as<StorageState>();
  const std::string& text = c.args.text("recordsJson");
  ImportRecords records;
  auto& importer = *state.import_reader;
  // Taken before the database lock and held until the function returns, so imports run one at a
  // time while they use the shared reader and record storage. Code that needs both locks must take
  // them in this order, or it can deadlock with an import.
  std::lock_guard reading(importer.lock);
  // Built before the parse, unlike in `write`, because `read_import_records` takes the plan.
  const WritePlan plan = write_plan(b.kind(), WriteStatement::Upsert);
  auto guard = lock_and_parse(state, b.order, [&]() -> Status {
    auto parsed = read_import_records(plan, text, importer.reader, importer.records);
    if (!parsed) return std::move(parsed).take_error();
    records = std::move(parsed.value());
    return {};
  });
  if (!guard) return std::move(guard).take_error();
  // The clock is read once, so the whole import gets a single time.
  auto stored = bulk_import(**guard, plan, records, state.clock());
  if (!stored) return std::move(stored).take_error();
  return commands::answer(json::Json(*stored));
}

}  // namespace

std::span<const CommandDef> record_write_rows() {
  using namespace commands::shorthand;
  // Built on the first call and kept for the life of the program, so the returned span stays
  // valid.
  static const std::vector<CommandDef> rows = [] {
    std::vector<CommandDef> r;
    // By reference, as the handler below captures `w` by reference: it must name the element of
    // `kWrites`, which outlives the rows, not a loop copy.
    for (const auto& w : kWrites) {
      std::vector<commands::FieldSpec> args;
      if (w.id_from_argument) args.push_back(text("id"));
      args.push_back(text("dataJson"));
      r.push_back({w.name, std::move(args), kUserData, commands::state_of<StorageState>,
                   [&w](CommandContext& c) { return write(w, c); }});
    }
    return r;
  }();
  return rows;
}

std::span<const CommandDef> bulk_import_rows() {
  using namespace commands::shorthand;
  static const std::vector<CommandDef> rows = [] {
    std::vector<CommandDef> r;
    r.reserve(kBulkImports.size());
    for (const auto& b : kBulkImports)
      r.push_back({b.name,
                   {text("recordsJson")},
                   kUserData,
                   commands::state_of<StorageState>,
                   [&b](CommandContext& c) { return import(b, c); }});
    return r;
  }();
  return rows;
}

}  // namespace vorda::storage
