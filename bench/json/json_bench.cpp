// The module's compact writer beside the JSON library's own, on the values the core writes most:
// lists of records with texts, integers, doubles and nested members.

#include <benchmark/benchmark.h>

#include <random>

#include "paired_rounds.h"
#include "support/json.h"

namespace {

using vorda::json::Json;

constexpr int kRecords = 50'000;

// Built once from a fixed seed, so both writers get the very same value in each round.
const Json& records() {
  static const Json value = [] {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> degrees(-180, 180);
    Json list = Json::array();
    // The ü, the quotes and the line break make the writers handle more than plain ASCII. Halving
    // a number from -180 to 180 keeps latitudes within -90 to 90.
    for (int i = 0; i < kRecords; ++i)
      list.push_back({{"id", "pin-" + std::to_string(i)},
                      {"title", "Shelter at the old school, Grünstraße " + std::to_string(i)},
                      {"notes", "Water, blankets \"and\" a generator\nopen 8-20"},
                      {"lat", degrees(random) / 2},
                      {"lon", degrees(random)},
                      {"priority", i % 5},
                      {"isActive", i % 3 != 0},
                      {"lastUpdated", 1'700'000'000'000 + i},
                      {"bounds", {{"north", degrees(random) / 2}, {"south", -12.5}}}});
    return list;
  }();
  return value;
}

vorda::bench::PairedFigures dump_figures;

void BM_DumpRecordsBesideTheLibrarysWriter(benchmark::State& state) {
  // Fetched before the rounds start, so that building the 50,000 records is not timed.
  const Json& value = records();
  vorda::bench::run_paired(
      state, dump_figures,
      [&] {
        return vorda::bench::time_ms([&] {
          // The text is made and freed within the clock, on both sides, so each pays for its own
          // memory.
          auto text = vorda::json::dump(value);
          benchmark::DoNotOptimize(text.data());
        });
      },
      [&] {
        return vorda::bench::time_ms([&] {
          auto text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
          benchmark::DoNotOptimize(text.data());
        });
      });
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// With 15 rounds the median is the eighth of the sorted times, a round that was really measured.
BENCHMARK(BM_DumpRecordsBesideTheLibrarysWriter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vorda::bench::print_ratio("median json::dump of 50k records", "the library's dump", dump_figures);
  return 0;
}
