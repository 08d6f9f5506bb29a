// 16 KiB ranges at random offsets of a 1 GiB file: the localfile scheme handler against a
// plain pread of the same ranges, as a map renderer reads a tile archive.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "main/localfile.h"
#include "testkit/test_app.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileSize = 1ull << 30;
constexpr std::uint64_t kRange = 16 * 1024;

struct Archive {
  vorda::testkit::TestApp app;
  vorda::testkit::TempDir root;
  fs::path file = root.path() / "map-tiles/world.pmtiles";
  std::vector<std::uint64_t> offsets;

  Archive() {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).close();
    if (::truncate(file.c_str(), static_cast<off_t>(kFileSize)) != 0) std::abort();
    app.set_data_root(root.path());
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::uint64_t> pick(0, kFileSize - kRange);
    for (int i = 0; i < 4096; ++i) offsets.push_back(pick(random));
  }
};

Archive& archive() {
  static Archive a;
  return a;
}

void BM_LocalfileSchemeRange(benchmark::State& state) {
  auto& a = archive();
  vorda::shell::SchemeRequest request;
  request.uri = "localfile://localhost/map-tiles/world.pmtiles";
  request.headers = {{"Range", ""}};
  std::size_t i = 0;
  for (auto _ : state) {
    std::uint64_t first = a.offsets[i++ % a.offsets.size()];
    request.headers[0].second =
        "bytes=" + std::to_string(first) + "-" + std::to_string(first + kRange - 1);
    auto answer = vorda::startup::handle_localfile_request(a.app.app(), request);
    if (answer.status != 206 || answer.body.size() != kRange) state.SkipWithError("bad answer");
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRange));
}

void BM_PreadRange(benchmark::State& state) {
  auto& a = archive();
  int fd = ::open(a.file.c_str(), O_RDONLY);
  std::string buffer(kRange, '\0');
  std::size_t i = 0;
  for (auto _ : state) {
    std::uint64_t first = a.offsets[i++ % a.offsets.size()];
    if (::pread(fd, buffer.data(), kRange, static_cast<off_t>(first)) !=
        static_cast<ssize_t>(kRange))
      state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRange));
}

BENCHMARK(BM_LocalfileSchemeRange);
BENCHMARK(BM_PreadRange);

}  // namespace

BENCHMARK_MAIN();
