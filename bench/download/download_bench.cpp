// A 512 MiB download from a loopback server: download_to_file (through the dispatcher, with its
// progress events) against `curl -o` of the same URL, in the same rounds; curl's side is its own
// transfer time, without its process start.

#include <benchmark/benchmark.h>

#include <string>

#include "curl_time.h"
#include "paired_rounds.h"
#include "testkit/loopback_http_server.h"
#include "testkit/test_app.h"

namespace {

namespace fs = std::filesystem;

// 536,870,912 bytes; download_to_file has to name this number as its reply's text for a round to
// count.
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

// Built on the first call and kept until the program ends, so starting the app and the server
// falls outside the timed rounds.
Setup& setup() {
  static Setup s;
  return s;
}

double download_to_file(Setup& s) {
  // The URL goes into the JSON text unescaped, so it must hold no quote or backslash.
  const std::string args =
      R"({"url":")" + s.server.url("/map.pmtiles") + R"(","relativePath":"map-tiles/map.pmtiles"})";
  vorda::testkit::Reply reply;
  double ms = vorda::bench::time_ms(
      [&] { reply = s.app.invoke("download_to_file", args, std::chrono::minutes(5)); });
  // Removed after the clock has stopped, so that the next round writes a new file and the removal
  // costs our side nothing.
  fs::remove(s.app.root() / "map-tiles/map.pmtiles");
  return reply.ok && reply.text == std::to_string(kBody) ? ms : -1;
}

double curl_output(Setup& s) {
  const fs::path target = s.app.root() / "curl.pmtiles";
  const double ms = vorda::bench::curl_transfer_ms("-o '" + target.string() + "' '" +
                                                   s.server.url("/map.pmtiles") + "'");
  std::error_code ec;
  // When the file is missing, file_size sets ec and returns the largest value of its type, which
  // never equals kBody, so the round fails without an exception.
  const bool ok = ms >= 0 && fs::file_size(target, ec) == kBody;
  fs::remove(target, ec);
  return ok ? ms : -1;
}

vorda::bench::PairedFigures figures;

void BM_DownloadToFileBesideCurl(benchmark::State& state) {
  auto& s = setup();
  vorda::bench::run_paired(
      state, figures, [&] { return download_to_file(s); }, [&] { return curl_output(s); });
  // Counts our side's bytes alone, matching the manual time, which is ours too: 7 rounds make
  // 3,758,096,384 bytes, more than 32 bits hold.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}

BENCHMARK(BM_DownloadToFileBesideCurl)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Prints nothing when no round was recorded, as when a filter leaves the benchmark out, since
  // both medians are then 0.
  vorda::bench::print_ratio("median download_to_file of 512 MiB", "curl -o, its transfer time",
                            figures);
  return 0;
}
