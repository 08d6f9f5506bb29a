// get_route through the dispatcher (argument reading, the engine host round trip, the answer's
// conversion) beside the same engine request given straight to the package's Actor in a hot
// Node loop, twice: on the machine as it is, and under a load of the benchmark's own (busy-loop
// processes at normal priority, twice as many as there are processors) that runs through both
// sides' rounds. Prints, for each, the median latency of both sides and the median of the
// rounds' ratios with the machine's load, and the resident memory of our engine host beside
// that of the Node process holding the Actor.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../tests/routing/town_tiles.h"
#include "busy_load.h"
#include "machine_load.h"
#include "routing/engine.h"
#include "routing/engine_config.h"
#include "routing/route_request.h"
#include "support/json_arguments.h"
#include "testkit/test_app.h"
#include "testkit/text_responder.h"

namespace {

namespace fs = std::filesystem;
using vorda::json::Json;

// The machine is shared, so the two paths are measured in alternating rounds of kRoundSize
// routes each, the side that goes first alternating; a slow spell then hits both alike, and the
// ratio is taken round by round. Each side routes kWarmUp times untimed at the start of its
// round, so that both are timed hot: the Node process is new each round and runs its first
// twenty-odd routes several times slower, and our host's caches have gone cold while Node ran.
constexpr int kRoundSize = 25;
constexpr int kWarmUp = 25;
constexpr int kRounds = 24;
const char* kRequest =
    R"({"request":{"start_lat":50.0,"start_lon":10.0,"end_lat":50.018,"end_lon":10.018,"costing":"car"}})";

// One benchmark's figures: every route's latency on both sides, and each round's ratio.
struct Figures {
  std::vector<double> ours_ns, direct_ns, round_ratios;
  std::string load;  // the machine's load at the end of the rounds
};
std::map<unsigned, Figures> figures;  // by the busy-loop processes of the benchmark's own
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

  // One Node run of `count` timed routes (after `warm_up` untimed ones); empty when Node
  // failed. Notes the process's resident memory in `rss_mb`.
  std::vector<double> run(int warm_up, int count, double& rss_mb) {
    const std::string command = fmt::format(
        "node '{}' '{}' '{}' '{}' {} {} 3>&1 1>/dev/null 2>/dev/null", VORDA_BENCH_DIRECT_SCRIPT,
        VORDA_ENGINE_PACKAGE_DIR, (dir_.path() / "config.json").string(),
        (dir_.path() / "request.json").string(), warm_up, count);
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
  call.payload.json = std::move(*vorda::json::parse_arguments(kRequest));
  call.window_label = "main";
  call.origin = "vorda://localhost";
  call.responder = responder;
  dispatcher.invoke(std::move(call));
  return answer.get();
}

void BM_GetRouteBesideDirectActor(benchmark::State& state) {
  const auto busy = static_cast<unsigned>(state.range(0));
  Figures& f = figures[busy];
  vorda::testkit::TestApp t;
  t.app().data_root_cell().set(vorda::routing::testing::town_data_root());
  if (t.invoke("init_routing").text != "true") {
    state.SkipWithError("init_routing failed");
    return;
  }
  DirectActor direct;
  vorda::bench::BusyLoad load(busy);
  bool ours_first = true;
  for (auto _ : state) {
    std::vector<double> ours, theirs;
    auto our_round = [&]() -> bool {
      for (int i = 0; i < kWarmUp; ++i) (void)get_route(t.dispatcher());
      for (int i = 0; i < kRoundSize; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto [ok, text] = get_route(t.dispatcher());
        ours.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count());
        if (!ok) {
          state.SkipWithError(text.c_str());
          return false;
        }
      }
      return true;
    };
    auto their_round = [&]() -> bool {
      theirs = direct.run(kWarmUp, kRoundSize, node_rss_mb);
      if (theirs.empty()) state.SkipWithError("the Node baseline did not run");
      return !theirs.empty();
    };
    if (ours_first ? !(our_round() && their_round()) : !(their_round() && our_round())) return;
    ours_first = !ours_first;
    f.ours_ns.insert(f.ours_ns.end(), ours.begin(), ours.end());
    f.direct_ns.insert(f.direct_ns.end(), theirs.begin(), theirs.end());
    f.round_ratios.push_back(median(ours) / median(theirs));
    state.SetIterationTime(median(ours) / 1e9);
  }
  f.load = vorda::bench::machine_load();
  if (busy == 0) host_rss_mb = engine_host_rss_mb();
  state.counters["host_rss_mb"] = engine_host_rss_mb();
  state.counters["ours_median_ms"] = median(f.ours_ns) / 1e6;
  state.counters["direct_median_ms"] = median(f.direct_ns) / 1e6;
  state.counters["ratio"] = median(f.round_ratios);
}

}  // namespace

int main(int argc, char** argv) {
  // Twice as many busy loops as processors: every processor has two more takers than it serves.
  const unsigned loaded = 2 * std::max(1u, std::thread::hardware_concurrency());
  benchmark::RegisterBenchmark("BM_GetRouteBesideDirectActor", BM_GetRouteBesideDirectActor)
      ->ArgName("busy")
      ->Arg(0)
      ->Arg(loaded)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kRounds);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [busy, f] : figures) {
    const double ours = median(f.ours_ns), direct = median(f.direct_ns);
    if (ours <= 0 || direct <= 0) continue;
    std::cout << fmt::format(
        "{}: median get_route via dispatcher {:.3f} ms, median direct Actor in Node {:.3f} ms, "
        "ratio (ours / direct, median of {} rounds) {:.3f} ({})\n",
        busy ? fmt::format("under {} busy loops of our own", busy) : "with no load of our own",
        ours / 1e6, direct / 1e6, f.round_ratios.size(), median(f.round_ratios), f.load);
  }
  if (host_rss_mb > 0)
    std::cout << fmt::format(
        "engine host RSS: {:.1f} MB (Node process with the Actor: {:.1f} MB)\n", host_rss_mb,
        node_rss_mb);
  return 0;
}
