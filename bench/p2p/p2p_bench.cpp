// The sharing server beside baselines measured in the same run, all on loopback inside a network
// namespace of the benchmark's own (our server binds every interface): /health requests per
// second beside a minimal Beast server, a 4 MiB /share beside a plain socket write of the same
// bytes, and channel data messages per second beside a Beast WebSocket echo server.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "baselines.h"
#include "own_netns.h"
#include "p2p/p2p_state.h"
#include "testkit/test_app.h"

namespace {

using namespace vorda;
constexpr int kClients = 4;
constexpr std::size_t kBlob = 4 * 1024 * 1024;
const std::string kKey = "0123456789abcdef0123456789abcdef";

struct Ours {
  testkit::TestApp app;
  std::uint16_t port = 0;
  std::string share_response;
  Ours() {
    auto state = app.app().states().get<p2p::P2PState>();
    // Benchmark clients all come from 127.0.0.1: lift the per-peer cap above their number.
    state->limits.max_connections_per_peer = 64;
    auto started =
        app.invoke("start_p2p_server", R"({"options":{"deviceId":"b","deviceName":"B"}})");
    port = started.value["port"].get<std::uint16_t>();
    app.invoke("get_p2p_qr_pairing_data",
               R"({"options":{"sessionKey":")" + kKey + R"(","expiresInSeconds":3600}})");
    auto share = p2p::make_staged_share("bench", std::string(kBlob, 'x'));
    share_response = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
        "Content-Length: {}\r\n\r\n{}",
        share->body.size(), share->body);
    state->record->acquire_blocking()->staged_share = std::move(share);
  }
};

Ours& ours() {
  static Ours o;
  return o;
}

// One request on a fresh connection; the bytes of the answer.
std::size_t request(std::uint16_t port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t got = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
    static thread_local std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;)
      got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got;
}

// `kClients` threads, each sending `per_client` requests; false if any answer was short.
bool run_clients(std::uint16_t port, const std::string& text, int per_client, std::size_t expect) {
  std::atomic<bool> ok = true;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < per_client; ++i)
        if (request(port, text) != expect) ok = false;
    });
  for (auto& t : clients) t.join();
  return ok;
}

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kHealthAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Length: 15\r\n\r\n{\"status\":\"ok\"}";

void health(benchmark::State& state, std::uint16_t port) {
  constexpr int kPerClient = 250;
  for (auto _ : state)
    if (!run_clients(port, kHealth, kPerClient, kHealthAnswer.size()))
      state.SkipWithError("short answer");
  state.SetItemsProcessed(state.iterations() * kClients * kPerClient);
}

void BM_HealthOurs(benchmark::State& state) { health(state, ours().port); }
void BM_HealthMinimalBeast(benchmark::State& state) {
  static auto baseline = p2p::bench::minimal_beast_http(kHealthAnswer);
  health(state, baseline->port());
}

void share(benchmark::State& state, std::uint16_t port) {
  constexpr int kPerClient = 8;
  const std::string text =
      "GET /share HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey + "\r\n\r\n";
  for (auto _ : state)
    if (!run_clients(port, text, kPerClient, ours().share_response.size()))
      state.SkipWithError("short answer");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kClients * kPerClient *
                                                    ours().share_response.size()));
}

void BM_ShareOurs(benchmark::State& state) { share(state, ours().port); }
void BM_SharePlainSocket(benchmark::State& state) {
  static auto baseline = p2p::bench::plain_socket_writer(ours().share_response);
  share(state, baseline->port());
}

void channel(benchmark::State& state, std::uint16_t port, bool authenticate) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  constexpr int kMessages = 2000;
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  ws.handshake("127.0.0.1", "/transfer");
  beast::flat_buffer buffer;
  if (authenticate) {
    ws.write(boost::asio::buffer(R"({"type":"auth","transferId":"b","payload":{"sessionKey":")" +
                                 kKey + "\"}}"));
    ws.read(buffer);
  }
  const std::string message = R"({"type":"data","transferId":"b","payload":{"chunk":")" +
                              std::string(1024, 'c') + R"(","isLast":true}})";
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      ws.write(boost::asio::buffer(message));
      buffer.clear();
      ws.read(buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_ChannelOurs(benchmark::State& state) { channel(state, ours().port, true); }
void BM_ChannelBeastEcho(benchmark::State& state) {
  static auto baseline = p2p::bench::beast_ws_echo();
  channel(state, baseline->port(), false);
}

BENCHMARK(BM_HealthOurs)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthMinimalBeast)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareOurs)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharePlainSocket)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelOurs)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelBeastEcho)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Collects each run's rate, to print the ratios after the table.
class Rates : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto per_second = [&](const char* counter) {
        auto it = run.counters.find(counter);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      rate[run.benchmark_name()] = run.counters.count("bytes_per_second")
                                       ? per_second("bytes_per_second") / 1e6
                                       : per_second("items_per_second");
    }
  }
  std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
  // Our server binds every interface: run inside a network namespace of our own.
  vorda::bench::run_in_own_netns(argc, argv);
  benchmark::Initialize(&argc, argv);
  Rates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ratio = [&](const char* what, const char* a, const char* b, const char* unit) {
    const double x = reporter.rate[a], y = reporter.rate[b];
    if (x > 0 && y > 0)
      std::cout << fmt::format(
          "{}: ours {:.0f} {}, baseline {:.0f} {}, ratio (ours / baseline) {:.3f}\n", what, x, unit,
          y, unit, x / y);
  };
  ratio("/health requests", "BM_HealthOurs/iterations:4/real_time",
        "BM_HealthMinimalBeast/iterations:4/real_time", "req/s");
  ratio("GET /share of 4 MiB", "BM_ShareOurs/iterations:4/real_time",
        "BM_SharePlainSocket/iterations:4/real_time", "MB/s");
  ratio("channel data messages", "BM_ChannelOurs/iterations:3/real_time",
        "BM_ChannelBeastEcho/iterations:3/real_time", "msg/s");
  return 0;
}
