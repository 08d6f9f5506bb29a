// Copy rate of a data move (size walk, copy with progress, verification) on a tree of 2,000
// files totalling 1 GiB, beside `cp -r` of the same tree in the same run. Both read the same
// source, so both see the same page cache. Neither flushes to the disk.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_dir/copy_tree.h"

namespace {

namespace fs = std::filesystem;
using vorda::data_dir::MoveProgress;

constexpr int kFiles = 2000;
constexpr std::uint64_t kTotalBytes = 1ull << 30;

struct Tree {
  fs::path base;
  fs::path source;
  Tree() {
    base =
        fs::temp_directory_path() / ("vorda-bench-move-" + std::to_string(std::random_device{}()));
    source = base / "source";
    std::mt19937_64 random(42);
    std::vector<char> bytes(kTotalBytes / kFiles);
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::uint64_t per_file = kTotalBytes / kFiles;
    for (int i = 0; i < kFiles; ++i) {
      // A few folders deep, as tile and package folders are.
      fs::path folder =
          source / ("region-" + std::to_string(i % 20)) / ("z" + std::to_string(i % 7));
      fs::create_directories(folder);
      std::ofstream out(folder / ("file-" + std::to_string(i) + ".bin"), std::ios::binary);
      bytes[0] = static_cast<char>(i);  // no two files alike
      out.write(bytes.data(), static_cast<std::streamsize>(per_file));
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void clear(const fs::path& target) {
  std::error_code ec;
  fs::remove_all(target, ec);
}

void BM_DataMove(benchmark::State& state) {
  const auto& t = tree();
  const fs::path target = t.base / "move-target";
  std::uint64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clear(target);
    state.ResumeTiming();
    MoveProgress progress(vorda::data_dir::tree_size(t.source),
                          [&](std::uint64_t, std::uint64_t) { ++events; });
    progress.report();
    if (auto s = vorda::data_dir::copy_tree_with_progress(t.source, target, progress); !s)
      throw std::runtime_error(s.error());
    progress.report();
    if (auto problem = vorda::data_dir::verify_copy(t.source, target))
      throw std::runtime_error(*problem);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
  state.counters["progress_events"] =
      benchmark::Counter(static_cast<double>(events) / static_cast<double>(state.iterations()));
  clear(target);
}

void BM_CpRecursive(benchmark::State& state) {
  const auto& t = tree();
  const fs::path target = t.base / "cp-target";
  const std::string command = "cp -r '" + t.source.string() + "' '" + target.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    clear(target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cp -r failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
  clear(target);
}

BENCHMARK(BM_DataMove)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CpRecursive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
