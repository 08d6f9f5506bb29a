// The localfile scheme against a plain pread of the same bytes, as a map renderer reads a tile
// archive: 16 KiB ranges at random offsets of a 1 GiB file, and whole files. Both read in the
// same pieces as a web view takes an answer's stream. The pairs run interleaved, repeated, so
// that a loaded machine slows both alike. Last, the peak resident growth of one 1 GiB answer,
// beside the same bytes held in one buffer as an answer built in memory does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "main/localfile.h"
#include "testkit/files.h"
#include "testkit/memory.h"
#include "testkit/test_app.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kArchiveSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kWholeSize = std::uint64_t{64} << 20;  // a style or a small archive
constexpr std::uint64_t kRange = 16 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

struct Files {
  vorda::testkit::TestApp app;
  vorda::testkit::TempDir root;
  fs::path archive = root.path() / "map-tiles/world.pmtiles";
  fs::path whole = root.path() / "map-tiles/city.pmtiles";
  std::vector<std::uint64_t> offsets;

  Files() {
    vorda::testkit::write_sparse_file(archive, kArchiveSize);
    vorda::testkit::write_sparse_file(whole, kWholeSize);
    app.set_data_root(root.path());
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::uint64_t> pick(0, kArchiveSize - kRange);
    for (int i = 0; i < 4096; ++i) offsets.push_back(pick(random));
  }
};

Files& files() {
  static Files f;
  return f;
}

std::string range_value(std::uint64_t first, std::uint64_t length) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
}

// The answer's status and body length as a web view receives it, its stream read out.
std::uint64_t answer_length(const char* path, const std::string& range, int status,
                            std::string& piece) {
  vorda::shell::SchemeRequest request;
  request.uri = std::string("localfile://localhost/") + path;
  if (!range.empty()) request.headers = {{"Range", range}};
  auto answer = vorda::startup::handle_localfile_request(files().app.app(), request);
  if (answer.status != status || !answer.file) return 0;
  std::uint64_t got = 0;
  while (std::size_t n = answer.file->read(piece.data(), piece.size())) got += n;
  return got;
}

std::uint64_t pread_length(int fd, std::uint64_t first, std::uint64_t length, std::string& piece) {
  std::uint64_t got = 0;
  while (got < length) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - got));
    ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(first + got));
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  return got;
}

void BM_Range16KiB_Localfile(benchmark::State& state) {
  auto& f = files();
  std::string piece(kPiece, '\0');
  std::size_t i = 0;
  for (auto _ : state) {
    std::uint64_t first = f.offsets[i++ % f.offsets.size()];
    if (answer_length("map-tiles/world.pmtiles", range_value(first, kRange), 206, piece) != kRange)
      state.SkipWithError("bad answer");
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRange));
}

void BM_Range16KiB_Pread(benchmark::State& state) {
  auto& f = files();
  vorda::files::UniqueFd fd(::open(f.archive.c_str(), O_RDONLY | O_CLOEXEC));
  std::string piece(kPiece, '\0');
  std::size_t i = 0;
  for (auto _ : state) {
    std::uint64_t first = f.offsets[i++ % f.offsets.size()];
    if (pread_length(fd.get(), first, kRange, piece) != kRange) state.SkipWithError("short read");
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRange));
}

void BM_WholeFile64MiB_Localfile(benchmark::State& state) {
  files();
  std::string piece(kPiece, '\0');
  for (auto _ : state) {
    if (answer_length("map-tiles/city.pmtiles", "", 200, piece) != kWholeSize)
      state.SkipWithError("bad answer");
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWholeSize));
}

void BM_WholeFile64MiB_Pread(benchmark::State& state) {
  auto& f = files();
  std::string piece(kPiece, '\0');
  for (auto _ : state) {
    vorda::files::UniqueFd fd(::open(f.whole.c_str(), O_RDONLY | O_CLOEXEC));
    if (pread_length(fd.get(), 0, kWholeSize, piece) != kWholeSize)
      state.SkipWithError("short read");
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWholeSize));
}

// A 1 GiB file is too large for a whole-file answer (headers alone): its whole content goes
// out as the one range bytes=0-.
void BM_PeakRss1GiBAnswer_Localfile(benchmark::State& state) {
  files();
  std::string piece(kPiece, '\0');
  double growth = 0;
  for (auto _ : state) {
    vorda::testkit::reset_peak_resident();
    std::uint64_t before = vorda::testkit::peak_resident_bytes();
    if (answer_length("map-tiles/world.pmtiles", "bytes=0-", 206, piece) != kArchiveSize)
      state.SkipWithError("bad answer");
    growth = static_cast<double>(vorda::testkit::peak_resident_bytes() - before);
  }
  state.counters["peak_rss_growth_MiB"] = growth / (1 << 20);
}

// The same bytes as an answer held in one buffer of the file's size.
void BM_PeakRss1GiBAnswer_OneBuffer(benchmark::State& state) {
  auto& f = files();
  double growth = 0;
  for (auto _ : state) {
    vorda::testkit::reset_peak_resident();
    std::uint64_t before = vorda::testkit::peak_resident_bytes();
    vorda::files::UniqueFd fd(::open(f.archive.c_str(), O_RDONLY | O_CLOEXEC));
    // As an answer built in memory: one buffer of the file's size, filled by one exact read.
    std::string body(kArchiveSize, '\0');
    std::uint64_t got = 0;
    while (got < kArchiveSize) {
      ssize_t n = ::pread(fd.get(), body.data() + got, kArchiveSize - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    if (got != kArchiveSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(body.data());
    growth = static_cast<double>(vorda::testkit::peak_resident_bytes() - before);
  }
  state.counters["peak_rss_growth_MiB"] = growth / (1 << 20);
}

BENCHMARK(BM_Range16KiB_Localfile);
BENCHMARK(BM_Range16KiB_Pread);
BENCHMARK(BM_WholeFile64MiB_Localfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFile64MiB_Pread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakRss1GiBAnswer_Localfile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakRss1GiBAnswer_OneBuffer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Interleaved and repeated unless the command line says otherwise.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=3";
  bool given = false;
  for (int i = 1; i < argc; ++i)
    given = given || std::string_view(argv[i]).starts_with("--benchmark_repetitions") ||
            std::string_view(argv[i]).starts_with("--benchmark_enable_random_interleaving");
  if (!given) {
    args.push_back(interleave.data());
    args.push_back(repetitions.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
