// A 512 MiB download from a loopback server: download_to_file (through the dispatcher, with its
// progress events) against `curl -o` of the same URL, in the same run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "testkit/loopback_http_server.h"
#include "testkit/test_app.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBody = 512ull * 1024 * 1024;

struct Setup {
  vorda::testkit::RootedApp app;
  vorda::testkit::LoopbackHttpServer server;

  Setup() {
    vorda::testkit::HttpRoute route;
    route.generated_size = kBody;
    server.route("/map.pmtiles", route);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_DownloadToFile(benchmark::State& state) {
  auto& s = setup();
  const std::string args =
      R"({"url":")" + s.server.url("/map.pmtiles") + R"(","relativePath":"map-tiles/map.pmtiles"})";
  for (auto _ : state) {
    auto reply = s.app.invoke("download_to_file", args, std::chrono::minutes(5));
    if (!reply.ok || reply.text != std::to_string(kBody)) state.SkipWithError(reply.text.c_str());
  }
  fs::remove(s.app.root() / "map-tiles/map.pmtiles");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

void BM_CurlOutput(benchmark::State& state) {
  auto& s = setup();
  const fs::path target = s.app.root() / "curl.pmtiles";
  const std::string command =
      "curl -s -o '" + target.string() + "' '" + s.server.url("/map.pmtiles") + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0 || fs::file_size(target) != kBody)
      state.SkipWithError("curl failed");
  }
  fs::remove(target);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

BENCHMARK(BM_DownloadToFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlOutput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
