// Bulk import and list read of 100,000 pins through the dispatcher, each round beside its
// baseline on the same rows: a plain prepared-statement loop in one transaction, and a plain
// SELECT loop. The two sides alternate which goes first; the figures are medians of the rounds
// and the ratio is baseline time over ours (1.0 = as fast as the baseline).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <utility>

#include "main/dispatcher.h"
#include "paired_rounds.h"
#include "storage/init_storage.h"
#include "storage/schema.h"
#include "storage/storage_state.h"
#include "support/json_arguments.h"
#include "testkit/test_app.h"
#include "testkit/text_responder.h"

namespace vorda::storage {
namespace {

constexpr int kPins = 100'000;

// Every field follows from i alone, so both sides of a round store the same rows whenever they are
// made. Pin 7 gets priority 2, isActive false and lastUpdated 1700000000007. The multiples of 7,
// with 0 among them, are inactive: 14,286 of the 100,000, which leaves 85,714 for the list read.
json::Json pin(int i) {
  return {{"id", "pin-" + std::to_string(i)},
          {"priority", i % 5},
          {"isActive", i % 7 != 0},
          {"syncStatus", "local-only"},
          {"lastUpdated", 1'700'000'000'000 + i},
          {"ciphertext", std::string(96, 'x')}};
}

const std::string& records_text() {
  // Built on the first call and kept for the whole run; later calls hand out the same string.
  static const std::string text = [] {
    json::Json all = json::Json::array();
    for (int i = 0; i < kPins; ++i) all.push_back(pin(i));
    return json::dump(all);
  }();
  return text;
}

using vorda::bench::PairedFigures;
using vorda::bench::time_ms;

using vorda::testkit::TextResponder;

struct Core {
  Core() {
    if (!init_storage(t.app()).ok()) std::abort();
    // The array travels as a string value inside the object, so its quotes are escaped once more
    // in the request body.
    args = json::dump(json::Json{{"recordsJson", records_text()}});
  }

  // One call as the ipc scheme hands it over: the body's JSON read, the call given to the
  // dispatcher on the calling thread, the answer text awaited.
  std::pair<bool, std::string> call(std::string_view command, std::string_view body) {
    auto responder = std::make_shared<TextResponder>();
    auto answer = responder->future();
    shell::Call call;
    call.command = std::string(command);
    // The parse result is dereferenced unchecked, so the body must be valid JSON; the callers pass
    // only args, made by json::dump, and "{}".
    call.payload.json = std::move(*json::parse_arguments(body));
    call.window_label = "main";
    call.origin = "vorda://localhost";
    call.responder = responder;
    t.dispatcher().invoke(std::move(call));
    // Blocks until the responder has been given its answer; a command that gave none would hang
    // the benchmark here.
    return answer.get();
  }

  // The lock lasts only for this method, so it is free again before the next call() reaches the
  // storage.
  void clear() {
    auto lock = t.app().states().get<StorageState>()->db.lock();
    if (!(*lock)->exec("DELETE FROM user_pins").ok()) std::abort();
  }
  testkit::RootedApp t;
  std::string args;
};

// Both benchmarks share this one instance and its database, so each clears the pins that earlier
// rounds left behind.
Core& core() {
  static Core c;
  return c;
}

// The plain side of the import: its own database file with the same schema, the rows' column
// values and texts made before the clock starts.
class PlainInsert {
 public:
  PlainInsert() {
    auto db =
        sqlite::Db::open(dir_.path() / "plain.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) std::abort();
    db_ = std::move(db.value());
    if (!db_.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;").ok() ||
        !db_.exec(kCreateSchemaSql).ok())
      std::abort();
    for (int i = 0; i < kPins; ++i) {
      auto p = pin(i);
      // The values stand in the order of Row's fields, not of the SQL parameters. The first three
      // are all strings, so a swap would still compile.
      rows_.push_back({p["id"], p["syncStatus"], json::dump(p), p["priority"],
                       p["isActive"].get<bool>() ? 1 : 0, p["lastUpdated"]});
    }
  }
  void clear() {
    if (!db_.exec("DELETE FROM user_pins").ok()) std::abort();
  }
  // The single transaction costs one commit for all rows instead of one per row. The caller times
  // the whole method, preparing and committing included.
  void run() {
    if (!db_.exec("BEGIN").ok()) std::abort();
    auto stmt = db_.prepare(
        "INSERT OR REPLACE INTO user_pins (id, priority, is_active, sync_status, last_updated, "
        "data_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& r : rows_) {
      (void)stmt->bind_text(1, r.id);
      (void)stmt->bind_int(2, r.priority);
      (void)stmt->bind_int(3, r.active);
      (void)stmt->bind_text(4, r.sync);
      (void)stmt->bind_int(5, r.updated);
      (void)stmt->bind_text(6, r.text);
      if (!stmt->run().ok()) std::abort();
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // comes before the next row's binds.
      stmt->reset();
    }
    stmt = sqlite::Statement();
    if (!db_.exec("COMMIT").ok()) std::abort();
  }

 private:
  struct Row {
    std::string id, sync, text;
    std::int64_t priority, active, updated;
  };
  // Declared before db_, so it is destroyed after it: the connection goes first, then the folder
  // that holds its file.
  testkit::TempDir dir_;
  sqlite::Db db_;
  std::vector<Row> rows_;
};

// Filled by the benchmark functions and read by main once they have run.
PairedFigures import_figures, list_figures;

void BM_BulkImportPinsBesidePreparedLoop(benchmark::State& state) {
  auto& c = core();
  PlainInsert plain;
  vorda::bench::run_paired(
      state, import_figures,
      [&] {
        // Emptying the table stays outside the clock, and the import then inserts new rows instead
        // of replacing old ones.
        c.clear();
        std::pair<bool, std::string> r;
        double ms = time_ms([&] { r = c.call("storage_bulk_import_pins", c.args); });
        // A round counts only if the command succeeded and answered exactly "100000"; otherwise -1
        // stands in for the time.
        return r.first && r.second == std::to_string(kPins) ? ms : -1;
      },
      [&] {
        plain.clear();
        return time_ms([&] { plain.run(); });
      });
  state.SetItemsProcessed(state.iterations() * kPins);
}

void BM_GetPinsBesideSelectLoop(benchmark::State& state) {
  auto& c = core();
  c.clear();
  // Imported once, before the rounds: both sides only read, and they read this same database.
  if (!c.call("storage_bulk_import_pins", c.args).first) std::abort();
  vorda::bench::run_paired(
      state, list_figures,
      [&] {
        std::pair<bool, std::string> r;
        double ms = time_ms([&] { r = c.call("storage_get_pins", "{}"); });
        benchmark::DoNotOptimize(r.second.data());
        return r.first ? ms : -1;
      },
      [&] {
        // Taken before the clock starts, so waiting for the lock is not timed, and released when
        // the round's lambda returns.
        auto lock = c.t.app().states().get<StorageState>()->db.lock();
        return time_ms([&] {
          // Every lastUpdated differs, so the order has no ties; pin-99999 comes first, with
          // priority 4 and the newest time.
          auto stmt = (*lock)->prepare(
              "SELECT data_json FROM user_pins WHERE is_active = 1 ORDER BY priority DESC, "
              "last_updated DESC");
          std::size_t bytes = 0;
          while (*stmt->step()) bytes += stmt->column_text(0).size();
          benchmark::DoNotOptimize(bytes);
        });
      });
  state.SetItemsProcessed(state.iterations() * kPins);
}

BENCHMARK(BM_BulkImportPinsBesidePreparedLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseManualTime();
BENCHMARK(BM_GetPinsBesideSelectLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseManualTime();

}  // namespace
}  // namespace vorda::storage

int main(int argc, char** argv) {
  using namespace vorda::storage;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vorda::bench::print_ratio("median storage_bulk_import_pins of 100k",
                            "plain prepared-statement loop", import_figures);
  vorda::bench::print_ratio("median storage_get_pins of 100k", "plain SELECT loop", list_figures);
  return 0;
}
