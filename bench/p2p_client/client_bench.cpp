// The sharing client beside tools measured in the same run, as peer A of two namespaces joined
// by a veth pair (tests/p2p/two_peers.sh): fetch_p2p_share of 4 MiB from our server at
// 10.78.0.1 beside `curl -o` of the same URL, and the time from start_p2p_discovery to a peer
// of namespace B being listed beside `avahi-browse -t -r` resolving the same peer.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "p2p/p2p_state.h"
#include "testkit/test_app.h"

namespace {

using namespace vorda;
constexpr std::size_t kBlob = 4 * 1024 * 1024 - 64;
const std::string kKey = "0123456789abcdef0123456789abcdef";

struct Peer {
  testkit::TestApp app;
  std::uint16_t port = 0;
  pid_t publisher = -1;
  Peer() {
    auto started =
        app.invoke("start_p2p_server", R"({"options":{"deviceId":"a","deviceName":"A"}})");
    port = started.value["port"].get<std::uint16_t>();
    app.invoke("get_p2p_qr_pairing_data",
               R"({"options":{"sessionKey":")" + kKey + R"(","expiresInSeconds":3600}})");
    app.call("stage_p2p_share", {{"shareId", "bench"}, {"blob", std::string(kBlob, 'x')}});
    // A peer of namespace B that discovery finds.
    const std::string b = std::getenv("P2P_PEER_B");
    publisher = fork();
    if (publisher == 0) {
      execlp("nsenter", "nsenter", "-t", b.c_str(), "-n", "-m", "avahi-publish", "-s",
             "vadarurer-bench-b", "_vadarurer._tcp", "4200", "deviceId=bench-b", nullptr);
      _exit(127);
    }
  }
  ~Peer() {
    app.invoke("stop_p2p_discovery");
    kill(publisher, SIGTERM);
    waitpid(publisher, nullptr, 0);
  }
  std::string url() const { return fmt::format("http://10.78.0.1:{}/share", port); }
};

Peer& peer() {
  static Peer p;
  return p;
}

void BM_FetchOurs(benchmark::State& state) {
  auto& p = peer();
  const auto args =
      json::Json{{"addresses", {"10.78.0.1"}}, {"port", p.port}, {"sessionKey", kKey}};
  for (auto _ : state) {
    auto reply = p.app.call("fetch_p2p_share", args);
    if (!reply.ok) state.SkipWithError(reply.text.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlob));
}

void BM_FetchCurl(benchmark::State& state) {
  auto& p = peer();
  const auto command = fmt::format(
      "curl -s --noproxy '*' -o /dev/null -H 'Authorization: Bearer {}' {}", kKey, p.url());
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlob));
}

void BM_DiscoverOurs(benchmark::State& state) {
  auto& p = peer();
  for (auto _ : state) {
    p.app.invoke("stop_p2p_discovery");
    p.app.invoke("start_p2p_discovery", R"({"options":{}})");
    bool found = false;
    for (int i = 0; i < 3000 && !found; ++i) {
      auto peers = p.app.invoke("get_p2p_discovered_peers").value["peers"];
      found = !peers.empty();
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!found) state.SkipWithError("peer not found");
  }
}

void BM_DiscoverAvahiBrowse(benchmark::State& state) {
  peer();
  for (auto _ : state) {
    FILE* out = popen("avahi-browse -t -r -p _vadarurer._tcp 2>/dev/null", "r");
    char line[1024];
    bool found = false;
    while (!found && fgets(line, sizeof line, out)) found = line[0] == '=';
    pclose(out);
    if (!found) state.SkipWithError("avahi-browse found nothing");
  }
}

BENCHMARK(BM_FetchOurs)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchCurl)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverOurs)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverAvahiBrowse)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

class Times : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) ms[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("P2P_PEER_B")) {
    std::vector<char*> args{const_cast<char*>(TWO_PEERS_SH)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(TWO_PEERS_SH, args.data());
    std::perror(TWO_PEERS_SH);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Times reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ratio = [&](const char* what, const std::string& a, const std::string& b) {
    const double x = reporter.ms[a + "/iterations:" + (what[0] == 'f' ? "8" : "5") + "/real_time"];
    const double y = reporter.ms[b + "/iterations:" + (what[0] == 'f' ? "8" : "5") + "/real_time"];
    if (x > 0 && y > 0)
      std::cout << fmt::format(
          "{}: ours {:.1f} ms, baseline {:.1f} ms, ratio (ours / baseline) {:.3f}\n", what, x, y,
          x / y);
  };
  ratio("fetch of 4 MiB", "BM_FetchOurs", "BM_FetchCurl");
  ratio("discovery to listed peer", "BM_DiscoverOurs", "BM_DiscoverAvahiBrowse");
  return 0;
}
