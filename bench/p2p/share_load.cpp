// GET /share of 1 KiB, 1 MiB and 16 MiB at 1, 16 and 256 concurrent clients, a fresh connection
// per request, beside nginx serving the same bytes as a static file, both in the benchmark's own
// network namespace and timed in the same rounds. nginx runs one worker per io thread of ours,
// with sendfile and tcp_nopush on and no access log. The load runs in a child process of its
// own, the same program for both servers, so that our server's memory is measured alone.
// Prints requests/s, MB/s, p50/p99 latency and unanswered connections per cell, and our
// resident memory idle and under 256 clients of a 16 MiB share.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "load_client.h"
#include "nginx_baseline.h"
#include "own_netns.h"
#include "p2p/p2p_state.h"
#include "paired_rounds.h"
#include "testkit/memory.h"
#include "testkit/test_app.h"

// Passed to posix_spawn() so that the load child gets this process's environment.
extern char** environ;

namespace {

using namespace vorda;
using p2p::bench::LoadFigures;
using p2p::bench::LoadPlan;

// Used in the pairing call and in the bearer header, which have to carry the same key.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// The kernel gives VmRSS in units of 1024 bytes: "VmRSS: 2048 kB" becomes 2097152. stoull() skips
// the blanks before the number and stops at the unit. Returns 0 when the line isn't found.
std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

struct Servers {
  testkit::TestApp app{[] {
    testkit::TestAppOptions options;
    options.io_threads = 0;  // one per core, as the program runs
    return options;
  }()};
  std::shared_ptr<p2p::P2PState> state = app.app().states().get<p2p::P2PState>();
  p2p::bench::Nginx nginx{static_cast<int>(std::thread::hardware_concurrency())};
  std::uint16_t port = 0;
  // Zero in staged_resident also means "not measured yet", which run_cell tests.
  std::uint64_t idle_resident = 0, staged_resident = 0, peak_under_load = 0;

  Servers() {
    auto started =
        app.invoke("start_p2p_server", R"({"options":{"deviceId":"b","deviceName":"B"}})");
    port = started.value["port"].get<std::uint16_t>();
    app.invoke("get_p2p_qr_pairing_data",
               R"({"options":{"sessionKey":")" + kKey + R"(","expiresInSeconds":36000}})");
    // Taken with both servers started and before run_cell stages a share. nginx is a separate
    // process, so its memory isn't in the figure.
    idle_resident = resident_bytes();
  }
};

// Built on the first call, which comes after main has dealt with the namespace; a load child
// returns from main before reaching it.
Servers& servers() {
  static Servers s;
  return s;
}

// Runs the load in a child process of this program; its figures, or none when it failed.
std::optional<LoadFigures> load_in_child(const LoadPlan& plan) {
  std::vector<std::string> args{"/proc/self/exe", "--load"};
  for (auto& a : p2p::bench::plan_arguments(plan)) args.push_back(a);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, which is how its line of figures gets back here.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent has closed its write end by now; otherwise read() would never report the end of the
  // data. Reading to the end before waitpid() also means the child can't block on a full pipe
  // while we wait for it.
  std::string line;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    line.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  // posix_spawn() returns an error number, and pid means nothing after a failure, so spawned is
  // tested before waitpid().
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return std::nullopt;
  return p2p::bench::figures_from_line(line);
}

struct Cell {
  std::string size_name;
  // The size of the blob given to the share. The length expected of an answer is taken from the
  // share's body instead.
  std::size_t blob_bytes;
  int clients;
  int requests;
};

// One entry per successful run. A failed run adds nothing, so the two lists can differ in length.
struct CellFigures {
  std::vector<LoadFigures> ours, nginx;
};
// Keyed by benchmark name; main keeps the same names beside its cells so that print_summary can
// find the entries.
std::map<std::string, CellFigures> g_figures;

// Both servers get the same headers, so the requests differ in the path alone.
std::string request_for(std::string_view path) {
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nConnection: close\r\n\r\n",
      path, kKey);
}

void run_cell(benchmark::State& state, const Cell& cell, const std::string& name) {
  Servers& s = servers();
  if (!s.nginx.running()) {
    state.SkipWithError("nginx did not start (is it installed? scripts/setup installs it)");
    return;
  }
  auto share = p2p::make_staged_share("bench", std::string(cell.blob_bytes, 'x'));
  const std::string file = "share-" + cell.size_name;
  // The file and the expected length are taken from the share before it is moved into the server's
  // state. Both sides thus serve the same bytes, and one length checks both.
  s.nginx.put(file, share->body);
  const std::uint64_t body_bytes = share->body.size();
  s.state->record->acquire_blocking()->staged_share = std::move(share);
  // Measured once, at the first 16 MiB cell and before its load starts, so that memory taken up by
  // serving that size isn't counted as the cost of holding it.
  if (cell.blob_bytes == (16u << 20) && s.staged_resident == 0)
    s.staged_resident = resident_bytes();
  const bool watch_memory = cell.blob_bytes == (16u << 20) && cell.clients == 256;

  CellFigures& figures = g_figures[name];
  bench::PairedFigures times;
  // Runs one side of a round and returns its time in milliseconds, or -1 when the child failed.
  // The time is the one the child measured around its requests, so starting the process isn't part
  // of it.
  auto side = [&](std::uint16_t port, const std::string& path, std::vector<LoadFigures>& into,
                  bool ours) {
    // The peak is reset just before our side runs, so earlier cells don't count towards it; the
    // largest value over the rounds is kept.
    if (ours && watch_memory) testkit::reset_peak_resident();
    const auto got =
        load_in_child({port, request_for(path), cell.clients, cell.requests, body_bytes});
    if (ours && watch_memory)
      s.peak_under_load = std::max(s.peak_under_load, testkit::peak_resident_bytes());
    if (!got) return -1.0;
    into.push_back(*got);
    return got->seconds * 1e3;
  };
  bench::run_paired(
      state, times, [&] { return side(s.port, "/share", figures.ours, true); },
      [&] { return side(s.nginx.port(), "/" + file, figures.nginx, false); });
}

// Each figure gets its own median, so the numbers in one printed row may come from different
// rounds.
double median_of(const std::vector<LoadFigures>& runs, double (*pick)(const LoadFigures&)) {
  std::vector<double> v;
  for (const auto& r : runs) v.push_back(pick(r));
  return bench::median(v);
}

void print_summary(const std::vector<std::pair<std::string, Cell>>& cells) {
  std::cout << fmt::format("\n{:<16} {:>11} {:>11} {:>6} {:>9} {:>9} {:>15} {:>15} {:>11}\n",
                           "GET /share", "ours req/s", "nginx req/s", "ratio", "ours MB/s",
                           "nginx MB/s", "ours p50/p99 ms", "nginx p50/p99", "unanswered");
  // Follows the order of the table, where the map would sort by name: "clients:16" before
  // "clients:256", but also "16MiB" before "1KiB".
  for (const auto& [name, cell] : cells) {
    const auto it = g_figures.find(name);
    // Skips a cell that a benchmark filter left out, or where one side never had a successful run.
    if (it == g_figures.end() || it->second.ours.empty() || it->second.nginx.empty()) continue;
    const auto& f = it->second;
    // Complete answers per second: 3000 in 1.5 s give 2000. Unanswered requests lower the rate, as
    // their time still counts.
    auto rate = [](const LoadFigures& r) { return r.answered / r.seconds; };
    // Decimal megabytes of body data: 524288000 bytes in 2 s give about 262.
    auto mbps = [](const LoadFigures& r) { return static_cast<double>(r.bytes) / r.seconds / 1e6; };
    auto p50 = [](const LoadFigures& r) { return r.p50_ms; };
    auto p99 = [](const LoadFigures& r) { return r.p99_ms; };
    // Losses are summed over the rounds, since a median could hide a single bad one.
    int ours_lost = 0, nginx_lost = 0;
    for (const auto& r : f.ours) ours_lost += r.unanswered;
    for (const auto& r : f.nginx) nginx_lost += r.unanswered;
    const double ours_rate = median_of(f.ours, rate), nginx_rate = median_of(f.nginx, rate);
    std::cout << fmt::format(
        "{:<16} {:>11.0f} {:>11.0f} {:>6.2f} {:>9.0f} {:>9.0f} {:>7.2f}/{:<7.2f} {:>7.2f}/{:<7.2f} "
        "{:>5}/{:<5}\n",
        fmt::format("{} x{}", cell.size_name, cell.clients), ours_rate, nginx_rate,
        nginx_rate > 0 ? ours_rate / nginx_rate : 0, median_of(f.ours, mbps),
        median_of(f.nginx, mbps), median_of(f.ours, p50), median_of(f.ours, p99),
        median_of(f.nginx, p50), median_of(f.nginx, p99), ours_lost, nginx_lost);
  }
  std::cout << bench::machine_load() << "\n";
  // The staged and peak figures stay zero when the 16 MiB cells that set them didn't run.
  const Servers& s = servers();
  std::cout << fmt::format(
      "resident memory: idle {:.1f} MiB, with 16 MiB staged {:.1f} MiB, peak under 256 clients of "
      "16 MiB {:.1f} MiB\n",
      s.idle_resident / 1048576.0, s.staged_resident / 1048576.0, s.peak_under_load / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  // The child branch comes first: a child inherits its parent's network namespace, where the
  // servers listen, and needs neither servers nor benchmarks of its own.
  if (argc >= 2 && std::string_view(argv[1]) == "--load") {
    const auto plan =
        p2p::bench::plan_from_arguments(std::vector<std::string>(argv + 2, argv + argc));
    // The parent parses the child's standard output from its start, so nothing may be printed
    // there ahead of this line.
    std::cout << p2p::bench::figures_line(p2p::bench::run_load(plan)) << std::endl;
    return 0;
  }
  bench::run_in_own_netns(argc, argv);
  // Requests per cell: enough to last a second or more on each side, few enough for the rounds
  // of all nine cells to stay within minutes.
  const Cell table[] = {
      {"1KiB", 1024, 1, 3000},     {"1KiB", 1024, 16, 16000},     {"1KiB", 1024, 256, 25600},
      {"1MiB", 1u << 20, 1, 300},  {"1MiB", 1u << 20, 16, 1600},  {"1MiB", 1u << 20, 256, 2560},
      {"16MiB", 16u << 20, 1, 30}, {"16MiB", 16u << 20, 16, 160}, {"16MiB", 16u << 20, 256, 512},
  };
  std::vector<std::pair<std::string, Cell>> cells;
  for (const Cell& cell : table) {
    const std::string name = fmt::format("BM_Share/{}/clients:{}", cell.size_name, cell.clients);
    cells.emplace_back(name, cell);
    // cell and name are captured by value, because the benchmark runs after this loop's variables
    // are gone.
    benchmark::RegisterBenchmark(
        name.c_str(), [cell, name](benchmark::State& state) { run_cell(state, cell, name); })
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary(cells);
  return 0;
}
