// Bulk import and list read of 100,000 pins through the dispatcher, beside a plain
// prepared-statement loop and a plain SELECT loop on the same rows.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "storage/init_storage.h"
#include "storage/schema.h"
#include "storage/storage_state.h"
#include "testkit/test_app.h"

namespace vorda::storage {
namespace {

constexpr int kPins = 100'000;

json::Json pin(int i) {
  return {{"id", "pin-" + std::to_string(i)},
          {"priority", i % 5},
          {"isActive", i % 7 != 0},
          {"syncStatus", "local-only"},
          {"lastUpdated", 1'700'000'000'000 + i},
          {"ciphertext", std::string(96, 'x')}};
}

const std::string& records_text() {
  static const std::string text = [] {
    json::Json all = json::Json::array();
    for (int i = 0; i < kPins; ++i) all.push_back(pin(i));
    return json::dump(all);
  }();
  return text;
}

struct Core {
  Core() {
    if (!init_storage(t.app()).ok()) std::abort();
    args = json::dump(json::Json{{"recordsJson", records_text()}});
  }
  void clear() {
    auto lock = t.app().states().get<StorageState>()->db.lock();
    if (!(*lock)->exec("DELETE FROM user_pins").ok()) std::abort();
  }
  testkit::RootedApp t;
  std::string args;
};

Core& core() {
  static Core c;
  return c;
}

void BM_BulkImportPinsThroughDispatcher(benchmark::State& state) {
  auto& c = core();
  for (auto _ : state) {
    state.PauseTiming();
    c.clear();
    state.ResumeTiming();
    auto r = c.t.invoke("storage_bulk_import_pins", c.args);
    if (!r.ok || r.text != std::to_string(kPins)) state.SkipWithError(r.text.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kPins);
}

void BM_PlainPreparedInsertLoop(benchmark::State& state) {
  testkit::TempDir dir;
  auto db = sqlite::Db::open(dir.path() / "plain.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db || !db->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;").ok() ||
      !db->exec(kCreateSchemaSql).ok())
    std::abort();
  struct Row {
    std::string id, sync, text;
    std::int64_t priority, active, updated;
  };
  std::vector<Row> rows;
  for (int i = 0; i < kPins; ++i) {
    auto p = pin(i);
    rows.push_back({p["id"], p["syncStatus"], json::dump(p), p["priority"],
                    p["isActive"].get<bool>() ? 1 : 0, p["lastUpdated"]});
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!db->exec("DELETE FROM user_pins").ok()) std::abort();
    state.ResumeTiming();
    if (!db->exec("BEGIN").ok()) std::abort();
    auto stmt = db->prepare(
        "INSERT OR REPLACE INTO user_pins (id, priority, is_active, sync_status, last_updated, "
        "data_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& r : rows) {
      (void)stmt->bind_text(1, r.id);
      (void)stmt->bind_int(2, r.priority);
      (void)stmt->bind_int(3, r.active);
      (void)stmt->bind_text(4, r.sync);
      (void)stmt->bind_int(5, r.updated);
      (void)stmt->bind_text(6, r.text);
      if (!stmt->run().ok()) std::abort();
      stmt->reset();
    }
    stmt = sqlite::Statement();
    if (!db->exec("COMMIT").ok()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kPins);
}

void fill_pins() {
  auto& c = core();
  c.clear();
  if (!c.t.invoke("storage_bulk_import_pins", c.args).ok) std::abort();
}

void BM_GetPinsThroughDispatcher(benchmark::State& state) {
  fill_pins();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto r = core().t.invoke("storage_get_pins");
    if (!r.ok) state.SkipWithError(r.text.c_str());
    listed = r.value.size();
  }
  // Rows scanned, the soft-deleted ones included, so the figure compares with the plain loop.
  state.counters["listed"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations() * kPins);
}

void BM_PlainSelectLoop(benchmark::State& state) {
  fill_pins();
  auto lock = core().t.app().states().get<StorageState>()->db.lock();
  for (auto _ : state) {
    auto stmt = (*lock)->prepare(
        "SELECT data_json FROM user_pins WHERE is_active = 1 ORDER BY priority DESC, "
        "last_updated DESC");
    std::size_t bytes = 0;
    while (*stmt->step()) bytes += stmt->column_text(0).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kPins);
}

BENCHMARK(BM_BulkImportPinsThroughDispatcher)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PlainPreparedInsertLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GetPinsThroughDispatcher)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainSelectLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vorda::storage

BENCHMARK_MAIN();
