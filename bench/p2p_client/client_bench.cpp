// The sharing client beside tools measured in the same run, as peer A of two namespaces joined
// by a veth pair (tests/p2p/two_peers.sh), each with its own avahi-daemon:
// - fetch_p2p_share of 4 MiB from our server in namespace B, through the dispatcher and timed to
//   the answer's text, beside `curl -o` of the same URL (curl's own transfer time, without its
//   process start);
// - the time from start_p2p_discovery to a peer of B being listed beside `avahi-browse -t -r`
//   resolving the same peer;
// - the time from a peer's withdrawal to p2p:peer-lost beside avahi-browse's removal line;
// - the time from 200 peers published at once to the last of them listed, beside avahi-browse.
// Each pair runs in the same rounds, the side that goes first alternating; the ratios are printed
// with the machine's load.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "curl_time.h"
#include "p2p/p2p_state.h"
#include "paired_rounds.h"
#include "support/json_arguments.h"
#include "testkit/test_app.h"
#include "testkit/text_responder.h"

namespace {

using namespace vorda;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// The body of a 4 MiB share: the blob and the few bytes of JSON around it.
constexpr std::size_t kBlob = 4 * 1024 * 1024 - 64;
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kAddressB = "10.78.0.2";
const std::string kServiceType = "_vadarurer._tcp";

std::string peer_b() { return std::getenv("P2P_PEER_B"); }

// A program run in the background, its standard output read line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  // A command in namespace B.
  static Child in_b(std::vector<std::string> command) {
    std::vector<std::string> argv = {"nsenter", "-t", peer_b(), "-n", "-m"};
    argv.insert(argv.end(), command.begin(), command.end());
    return Child(std::move(argv));
  }
  Child(Child&& other) noexcept : pid_(other.pid_), out_(other.out_), pending_(other.pending_) {
    other.pid_ = -1;
    other.out_ = -1;
  }
  ~Child() {
    stop();
    if (out_ >= 0) close(out_);
  }
  // SIGTERM and reaped: avahi-publish withdraws its service on the way out.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The next line that starts with `prefix` and holds `part`, or nothing by `deadline`.
  std::optional<std::string> line(const std::string& prefix, const std::string& part,
                                  Clock::time_point deadline) {
    for (;;) {
      for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        std::string l = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (l.starts_with(prefix) && l.find(part) != std::string::npos) return l;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

Child publish(const std::string& id) {
  return Child::in_b({"avahi-publish", "-s", "vadarurer-" + id, kServiceType, "4200",
                      "deviceId=" + id, "deviceName=Bench"});
}

// The sending side: this program again, in namespace B (--serve); it answers with its port.
std::string this_program() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

struct Sender {
  Child child = Child::in_b({this_program(), "--serve"});
  std::uint16_t port = 0;
  Sender() {
    auto line = child.line("port ", "", Clock::now() + 60s);
    if (!line) throw std::runtime_error("the sender in namespace B did not start");
    port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  }
};

int serve() {
  testkit::TestApp app;
  auto started = app.invoke("start_p2p_server", R"({"options":{"deviceId":"b","deviceName":"B"}})");
  app.invoke("get_p2p_qr_pairing_data",
             R"({"options":{"sessionKey":")" + kKey + R"(","expiresInSeconds":3600}})");
  app.call("stage_p2p_share", {{"shareId", "bench"}, {"blob", std::string(kBlob, 'x')}});
  std::cout << "port " << started.value["port"].get<int>() << std::endl;
  pause();  // until the benchmark ends it
  return 0;
}

struct Peer {
  testkit::TestApp app;
  Sender sender;
  Child present = publish("bench-b");  // what discovery finds
  Peer() { app.invoke("start_p2p_server", R"({"options":{"deviceId":"a","deviceName":"A"}})"); }
  ~Peer() { app.invoke("stop_p2p_discovery"); }
  bool listed(const std::string& id) {
    const auto reply = app.invoke("get_p2p_discovered_peers");
    for (const auto& peer : reply.value["peers"])
      if (peer["deviceId"] == id) return true;
    return false;
  }
  bool wait_listed(const std::string& id) {
    for (auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(2ms))
      if (listed(id)) return true;
    return false;
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

// One call through the dispatcher, from the hand-over on the main thread to the answer's text:
// TestApp's own replies parse every answer, which for a 4 MiB share took longer than the fetch.
std::pair<bool, std::string> dispatch(testkit::TestApp& app, std::string_view command,
                                      const json::Arguments& args) {
  auto responder = std::make_shared<testkit::TextResponder>();
  auto answer = responder->future();
  shell::Call call;
  call.command = std::string(command);
  call.payload.json = args;
  call.responder = responder;
  call.window_label = "main";
  call.origin = "vorda://localhost";
  app.shell()
      .run_on_main([&] {
        if (!app.dispatcher().invoke(std::move(call))) responder->reject("no such command");
      })
      .get();
  return answer.get();
}

vorda::bench::PairedFigures fetch_figures;

// fetch_p2p_share through the dispatcher beside `curl -o` of the same share, in the same rounds.
void BM_FetchBesideCurl(benchmark::State& state) {
  auto& p = peer();
  const auto args = json::parse_arguments(json::dump(
      json::Json{{"addresses", {kAddressB}}, {"port", p.sender.port}, {"sessionKey", kKey}}));
  const auto curl_arguments =
      fmt::format("--noproxy '*' -o /dev/null -H 'Authorization: Bearer {}' http://{}:{}/share",
                  kKey, kAddressB, p.sender.port);
  vorda::bench::run_paired(
      state, fetch_figures,
      [&] {
        bool ok = false;
        const double ms =
            vorda::bench::time_ms([&] { ok = dispatch(p.app, "fetch_p2p_share", *args).first; });
        return ok ? ms : -1;
      },
      [&] { return vorda::bench::curl_transfer_ms(curl_arguments); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlob));
}

double discover_ours() {
  auto& p = peer();
  p.app.invoke("stop_p2p_discovery");
  bool found = false;
  const double ms = vorda::bench::time_ms([&] {
    found = p.app.invoke("start_p2p_discovery", R"({"options":{}})").ok && p.wait_listed("bench-b");
  });
  return found ? ms : -1;
}

double discover_avahi_browse() {
  peer();
  bool found = false;
  const double ms = vorda::bench::time_ms([&] {
    Child browse({"avahi-browse", "-t", "-r", "-p", kServiceType});
    found = browse.line("=;", "bench-b", Clock::now() + 30s).has_value();
  });
  return found ? ms : -1;
}

vorda::bench::PairedFigures discover_figures, withdrawal_figures;

void BM_DiscoverBesideAvahiBrowse(benchmark::State& state) {
  vorda::bench::run_paired(state, discover_figures, discover_ours, discover_avahi_browse);
}

// Each round a peer of its own appears, is seen, and is withdrawn; only the withdrawal is timed.
// Our side's discovery runs throughout, as does the baseline's browser.
double withdrawal_ours(int round) {
  auto& p = peer();
  if (round == 0) p.app.invoke("start_p2p_discovery", R"({"options":{}})");
  const std::string id = fmt::format("gone-ours-{}", round);
  auto gone = publish(id);
  if (!p.wait_listed(id)) return -1;
  const std::string lost = json::dump(json::Json{{"deviceId", id}});
  bool seen = false;
  const double ms = vorda::bench::time_ms([&] {
    gone.stop();
    seen = p.app.wait_for_events(
        [&](const auto& events) {
          for (const auto& e : events)
            if (e.name == "p2p:peer-lost" && e.payload == lost) return true;
          return false;
        },
        30s);
  });
  return seen ? ms : -1;
}

double withdrawal_avahi_browse(Child& browse, int round) {
  const std::string name = fmt::format("vadarurer-gone-browse-{}", round);
  auto gone = publish(fmt::format("gone-browse-{}", round));
  if (!browse.line("=;", name, Clock::now() + 30s)) return -1;
  bool seen = false;
  const double ms = vorda::bench::time_ms([&] {
    gone.stop();
    seen = browse.line("-;", name, Clock::now() + 30s).has_value();
  });
  return seen ? ms : -1;
}

void BM_WithdrawalBesideAvahiBrowse(benchmark::State& state) {
  peer();
  Child browse({"avahi-browse", "-r", "-p", kServiceType});
  int ours_round = 0, browse_round = 0;
  vorda::bench::run_paired(
      state, withdrawal_figures, [&] { return withdrawal_ours(ours_round++); },
      [&] { return withdrawal_avahi_browse(browse, browse_round++); });
}

BENCHMARK(BM_FetchBesideCurl)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoverBesideAvahiBrowse)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithdrawalBesideAvahiBrowse)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 200 peers appear at once in namespace B; each round is timed from starting the publisher until
// the last of them is listed, beside avahi-browse resolving the same burst, the two alternating.
constexpr int kBurst = 200;
constexpr std::string_view kBurstName = "vadarurer-burst-";
vorda::bench::PairedFigures burst_figures;

std::size_t burst_listed(testkit::TestApp& app) {
  std::size_t n = 0;
  const auto reply = app.invoke("get_p2p_discovered_peers");
  for (const auto& peer : reply.value["peers"])
    if (peer["deviceId"].get<std::string>().starts_with("burst-")) ++n;
  return n;
}

bool wait_burst_listed(testkit::TestApp& app, std::size_t count) {
  for (auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(5ms))
    if (burst_listed(app) == count) return true;
  return false;
}

Child publish_burst() { return Child::in_b({AVAHI_PUBLISH_MANY, std::to_string(kBurst), "4200"}); }

double burst_ours() {
  auto& p = peer();
  static const bool discovering = p.app.invoke("start_p2p_discovery", R"({"options":{}})").ok;
  if (!discovering) return -1;
  std::optional<Child> burst;
  const double ms = vorda::bench::time_ms([&] {
    burst.emplace(publish_burst());
    if (!wait_burst_listed(p.app, kBurst)) burst.reset();
  });
  if (!burst) return -1;
  burst->stop();
  return wait_burst_listed(p.app, 0) ? ms : -1;
}

// The names of `count` distinct services in avahi-browse's lines of `kind` ("=;" resolved,
// "-;" removed), or false by the deadline.
bool browse_lines(Child& browse, std::string_view kind, std::size_t count) {
  std::set<std::string> names;
  const auto deadline = Clock::now() + 60s;
  while (names.size() < count) {
    auto line = browse.line(std::string(kind), std::string(kBurstName), deadline);
    if (!line) return false;
    // kind;interface;protocol;name;...
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) at = line->find(';', at) + 1;
    names.insert(line->substr(at, line->find(';', at) - at));
  }
  return true;
}

double burst_avahi_browse() {
  peer();
  Child browse({"avahi-browse", "-r", "-p", kServiceType});
  // Until the browser has its first answer from the daemon (the peer of B that is always there).
  if (!browse.line("=;", "bench-b", Clock::now() + 30s)) return -1;
  std::optional<Child> burst;
  const double ms = vorda::bench::time_ms([&] {
    burst.emplace(publish_burst());
    if (!browse_lines(browse, "=;", kBurst)) burst.reset();
  });
  if (!burst) return -1;
  burst->stop();
  return browse_lines(browse, "-;", kBurst) ? ms : -1;
}

void BM_BurstOf200(benchmark::State& state) {
  vorda::bench::run_paired(state, burst_figures, burst_ours, burst_avahi_browse);
}
BENCHMARK(BM_BurstOf200)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  if (argc > 1 && std::string(argv[1]) == "--serve") return serve();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vorda::bench::print_ratio(
      "median fetch_p2p_share of 4 MiB from namespace B, through the dispatcher",
      "curl -o of the same share, its transfer time", fetch_figures);
  vorda::bench::print_ratio("median discovery start to listed peer", "avahi-browse -t -r",
                            discover_figures);
  vorda::bench::print_ratio("median withdrawal to lost peer", "avahi-browse -r removal line",
                            withdrawal_figures);
  vorda::bench::print_ratio("200 peers published at once, time to the last listed",
                            "avahi-browse -r", burst_figures);
  return 0;
}
