// A data move (size walk, copy with progress, verification) beside `cp -r` of the same tree, in
// the same rounds: 2,000 files totalling 1 GiB, where the copying counts, and 10,000 and 100,000
// files of 4 KiB, where the walks and the calls per file count. Both read the same source, so
// both see the same page cache. Neither flushes to the disk. Each source tree is built once per
// run of the program.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_dir/copy_tree.h"
#include "paired_rounds.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using vorda::bench::PairedFigures;
using vorda::bench::time_ms;
using vorda::data_dir::MoveProgress;

// A source tree, built once per run of the program and removed at its end: building 100,000
// files takes far longer than copying them.
struct Tree {
  fs::path base;
  fs::path source;
  Tree(int files, std::uint64_t per_file) {
    base = fs::temp_directory_path() /
           fmt::format("vorda-bench-move-{}-{}", files, std::random_device{}());
    source = base / "source";
    std::mt19937_64 random(42);
    std::vector<char> bytes(per_file);
    for (auto& b : bytes) b = static_cast<char>(random());
    std::set<fs::path> made;
    for (int i = 0; i < files; ++i) {
      // A few folders deep, as tile and package folders are, a few hundred files each at most.
      fs::path folder = source / ("region-" + std::to_string(i % 20)) /
                        ("z" + std::to_string(i % 7)) / ("x" + std::to_string(i / 4000));
      if (made.insert(folder).second) fs::create_directories(folder);
      bytes[0] = static_cast<char>(i);  // no two files alike
      const fs::path file = folder / ("file-" + std::to_string(i) + ".bin");
      vorda::files::UniqueFd fd(
          ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!fd || ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(per_file))
        throw std::runtime_error("could not write " + file.string());
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

void clear(const fs::path& target) {
  std::error_code ec;
  fs::remove_all(target, ec);
}

double data_move(const Tree& t, const fs::path& target) {
  clear(target);
  return time_ms([&] {
    const auto source = vorda::data_dir::list_source(t.source);
    MoveProgress progress(source.total_size, [](std::uint64_t, std::uint64_t) {});
    progress.report();
    if (auto s = vorda::data_dir::copy_tree_with_progress(source, target, progress); !s)
      throw std::runtime_error(s.error());
    progress.report();
    if (auto problem = vorda::data_dir::verify_copy(t.source, target))
      throw std::runtime_error(*problem);
  });
}

double cp_recursive(const Tree& t, const fs::path& target) {
  clear(target);
  const std::string command = "cp -r '" + t.source.string() + "' '" + target.string() + "'";
  double ms = 0;
  bool ok = true;
  ms = time_ms([&] { ok = std::system(command.c_str()) == 0; });
  return ok ? ms : -1;
}

struct Shape {
  const char* name;
  int files;
  std::uint64_t per_file;
};
constexpr Shape kShapes[] = {{"2k files of 512 KiB", 2000, 512 * 1024},
                             {"10k files of 4 KiB", 10'000, 4096},
                             {"100k files of 4 KiB", 100'000, 4096}};

std::map<std::string, PairedFigures> figures;

const Tree& tree(const Shape& shape) {
  static std::map<const Shape*, std::unique_ptr<Tree>> built;
  auto& t = built[&shape];
  if (!t) t = std::make_unique<Tree>(shape.files, shape.per_file);
  return *t;
}

void BM_DataMoveBesideCp(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  state.SetLabel(shape.name);
  const Tree& t = tree(shape);
  const fs::path ours = t.base / "move-target", theirs = t.base / "cp-target";
  vorda::bench::run_paired(
      state, figures[shape.name], [&] { return data_move(t, ours); },
      [&] { return cp_recursive(t, theirs); });
  clear(ours);
  clear(theirs);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * shape.files * shape.per_file));
}

BENCHMARK(BM_DataMoveBesideCp)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& shape : kShapes)
    vorda::bench::print_ratio(fmt::format("median data move, {}", shape.name), "cp -r",
                              figures[shape.name]);
  return 0;
}
