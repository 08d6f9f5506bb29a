// The localfile scheme against a plain pread of the same bytes, as a map renderer reads a tile
// archive: 16 KiB ranges at random offsets of a 1 GiB file, and whole files. Both read in the
// same pieces as a web view takes an answer's stream. The two sides run in the same rounds, so
// that a loaded machine slows both alike. The files hold real bytes, each read once before the
// clock, so that both sides read from the page cache (a sparse file would time the kernel's
// zero-fill instead). Last, the peak resident growth of one 1 GiB answer, beside the same bytes
// held in one buffer as an answer built in memory does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/localfile.h"
#include "paired_rounds.h"
#include "support/files.h"
#include "testkit/memory.h"
#include "testkit/test_app.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kArchiveSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kWholeSize = std::uint64_t{64} << 20;  // a style or a small archive
constexpr std::uint64_t kRange = 16 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

// `size` bytes that are not all alike: one random mebibyte over and over, so that writing a
// gibibyte stays quick.
void write_real_file(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::string block(std::size_t{1} << 20, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(block.data() + i, &word, 8);
  }
  vorda::files::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  for (std::uint64_t written = 0; written < size;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
    const ssize_t n = ::write(fd.get(), block.data(), want);
    if (n <= 0) throw std::runtime_error("could not write " + path.string());
    written += static_cast<std::uint64_t>(n);
  }
}

// The whole file read once, so that it lies in the page cache before either side reads it.
void read_through(const fs::path& path) {
  vorda::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string piece(std::size_t{1} << 20, '\0');
  while (::read(fd.get(), piece.data(), piece.size()) > 0) {
  }
}

struct Files {
  vorda::testkit::TestApp app;
  vorda::testkit::TempDir root;
  fs::path archive = root.path() / "map-tiles/world.pmtiles";
  fs::path whole = root.path() / "map-tiles/city.pmtiles";
  std::vector<std::uint64_t> offsets;

  Files() {
    write_real_file(archive, kArchiveSize);
    write_real_file(whole, kWholeSize);
    read_through(archive);
    read_through(whole);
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

constexpr int kRangesPerRound = 2000;

// One round of 16 KiB ranges at the next offsets, each through `read_range`; its time, or -1
// when a range came back short.
template <class ReadRange>
double ranges_round(std::size_t& next, ReadRange read_range) {
  auto& f = files();
  bool ok = true;
  double ms = vorda::bench::time_ms([&] {
    for (int i = 0; i < kRangesPerRound; ++i)
      ok = read_range(f.offsets[next++ % f.offsets.size()]) == kRange && ok;
  });
  return ok ? ms : -1;
}

vorda::bench::PairedFigures range_figures, whole_figures;

void BM_Range16KiBBesidePread(benchmark::State& state) {
  auto& f = files();
  vorda::files::UniqueFd fd(::open(f.archive.c_str(), O_RDONLY | O_CLOEXEC));
  std::string piece(kPiece, '\0');
  std::size_t ours_next = 0, pread_next = 0;
  vorda::bench::run_paired(
      state, range_figures,
      [&] {
        return ranges_round(ours_next, [&](std::uint64_t first) {
          return answer_length("map-tiles/world.pmtiles", range_value(first, kRange), 206, piece);
        });
      },
      [&] {
        return ranges_round(pread_next, [&](std::uint64_t first) {
          return pread_length(fd.get(), first, kRange, piece);
        });
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRangesPerRound * kRange));
}

void BM_WholeFile64MiBBesidePread(benchmark::State& state) {
  auto& f = files();
  std::string piece(kPiece, '\0');
  vorda::bench::run_paired(
      state, whole_figures,
      [&] {
        std::uint64_t got = 0;
        double ms = vorda::bench::time_ms(
            [&] { got = answer_length("map-tiles/city.pmtiles", "", 200, piece); });
        return got == kWholeSize ? ms : -1;
      },
      [&] {
        std::uint64_t got = 0;
        double ms = vorda::bench::time_ms([&] {
          // The plain side opens the file afresh too, as every request does.
          vorda::files::UniqueFd fd(::open(f.whole.c_str(), O_RDONLY | O_CLOEXEC));
          got = pread_length(fd.get(), 0, kWholeSize, piece);
        });
        return got == kWholeSize ? ms : -1;
      });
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

BENCHMARK(BM_Range16KiBBesidePread)->Iterations(9)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WholeFile64MiBBesidePread)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_PeakRss1GiBAnswer_Localfile)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakRss1GiBAnswer_OneBuffer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vorda::bench::print_ratio(
      fmt::format("median localfile, {} random 16 KiB ranges", kRangesPerRound),
      "pread of the same ranges", range_figures);
  vorda::bench::print_ratio("median localfile, whole 64 MiB file", "open and pread", whole_figures);
  return 0;
}
