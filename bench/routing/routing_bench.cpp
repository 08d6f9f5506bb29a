// get_route through the dispatcher (argument reading, the engine host round trip, the answer's
// conversion) beside the same engine request given straight to the package's Actor inside one
// Node process. Prints the median latency of each and their ratio, and the resident memory of
// our engine host beside that of the Node process holding the Actor.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/routing/town_tiles.h"
#include "routing/engine.h"
#include "routing/engine_config.h"
#include "routing/route_request.h"
#include "testkit/test_app.h"
#include "testkit/text_responder.h"

namespace {

namespace fs = std::filesystem;
using vorda::json::Json;

// The machine is shared, so the two paths are measured in alternating rounds of kRoundSize
// routes each; a slow spell then hits both alike.
constexpr int kRoundSize = 25;
constexpr int kRounds = 12;
const char* kRequest =
    R"({"request":{"start_lat":50.0,"start_lon":10.0,"end_lat":50.018,"end_lon":10.018,"costing":"car"}})";

std::vector<double> ours_ns, direct_ns;
double host_rss_mb = 0, node_rss_mb = 0;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same engine request, with the same configuration, given to the Actor inside Node.
class DirectActor {
 public:
  DirectActor() {
    const fs::path tiles = vorda::routing::testing::town_data_root() / "routing-tiles";
    auto config = *vorda::routing::engine_config_from_json(
        vorda::routing::engine_config_text(tiles.string()));
    vorda::routing::add_missing_service_limits(config.tree);
    std::ofstream(dir_.path() / "config.json") << vorda::json::dump(config.tree);
    Json request = Json::parse(kRequest)["request"];
    for (const char* optional : {"waypoints", "costing_options", "avoid_locations"})
      request[optional] = nullptr;
    std::ofstream(dir_.path() / "request.json") << vorda::routing::engine_request_text(request);
  }

  // One Node run of `count` timed routes (after a warm-up); empty when Node failed. Notes the
  // process's resident memory in `rss_mb`.
  std::vector<double> run(int count, double& rss_mb) {
    const std::string command = fmt::format(
        "node '{}' '{}' '{}' '{}' {} 3>&1 1>/dev/null 2>/dev/null", VORDA_BENCH_DIRECT_SCRIPT,
        VORDA_ENGINE_PACKAGE_DIR, (dir_.path() / "config.json").string(),
        (dir_.path() / "request.json").string(), count);
    std::vector<double> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return samples;
    char line[64];
    while (std::fgets(line, sizeof line, pipe)) {
      if (std::strncmp(line, "rss ", 4) == 0)
        rss_mb = std::max(rss_mb, std::stod(line + 4) / 1e6);
      else
        samples.push_back(std::stod(line));
    }
    pclose(pipe);
    if (samples.size() != static_cast<std::size_t>(count)) samples.clear();
    return samples;
  }

 private:
  vorda::testkit::TempDir dir_;
};

// The resident memory of the engine host, this process's one child, in MB (0 when not found).
double engine_host_rss_mb() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    long parent = -1;
    double rss_kb = 0;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) parent = std::stol(line.substr(5));
      if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::stod(line.substr(6));
    }
    if (parent == getpid() && rss_kb > 0) return rss_kb / 1e3;
  }
  return 0;
}

using vorda::testkit::TextResponder;

// One get_route as the ipc scheme hands it over: the body's JSON read, the call given to the
// dispatcher on the calling thread, the answer text awaited.
std::pair<bool, std::string> get_route(vorda::commands::Dispatcher& dispatcher) {
  auto responder = std::make_shared<TextResponder>();
  auto answer = responder->future();
  vorda::shell::Call call;
  call.command = "get_route";
  call.payload.json = *vorda::json::parse_arguments(kRequest);
  call.window_label = "main";
  call.origin = "vorda://localhost";
  call.responder = responder;
  dispatcher.invoke(std::move(call));
  return answer.get();
}

void BM_GetRouteBesideDirectActor(benchmark::State& state) {
  vorda::testkit::TestApp t;
  t.app().data_root_cell().set(vorda::routing::testing::town_data_root());
  if (t.invoke("init_routing").text != "true") {
    state.SkipWithError("init_routing failed");
    return;
  }
  for (int i = 0; i < 5; ++i) (void)t.invoke("get_route", kRequest);
  DirectActor direct;
  for (auto _ : state) {
    double round_ns = 0;
    for (int i = 0; i < kRoundSize; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto [ok, text] = get_route(t.dispatcher());
      auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                    .count();
      if (!ok) {
        state.SkipWithError(text.c_str());
        return;
      }
      ours_ns.push_back(ns);
      round_ns += ns;
    }
    auto samples = direct.run(kRoundSize, node_rss_mb);
    if (samples.empty()) {
      state.SkipWithError("the Node baseline did not run");
      return;
    }
    direct_ns.insert(direct_ns.end(), samples.begin(), samples.end());
    state.SetIterationTime(round_ns / 1e9 / kRoundSize);
  }
  host_rss_mb = engine_host_rss_mb();
  state.counters["host_rss_mb"] = host_rss_mb;
  state.counters["ours_median_ms"] = median(ours_ns) / 1e6;
  state.counters["direct_median_ms"] = median(direct_ns) / 1e6;
}
BENCHMARK(BM_GetRouteBesideDirectActor)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double ours = median(ours_ns), direct = median(direct_ns);
  if (ours > 0 && direct > 0)
    std::cout << fmt::format(
        "median get_route via dispatcher: {:.3f} ms\nmedian direct Actor in Node: {:.3f} ms\n"
        "ratio (ours / direct): {:.3f}\n"
        "engine host RSS: {:.1f} MB (Node process with the Actor: {:.1f} MB)\n",
        ours / 1e6, direct / 1e6, ours / direct, host_rss_mb, node_rss_mb);
  return 0;
}
