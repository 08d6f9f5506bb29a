// The sharing server beside baselines measured in the same run, all on loopback inside a network
// namespace of the benchmark's own (our server binds every interface): /health requests per
// second beside a minimal Beast server, a 4 MiB /share beside a plain socket write of the same
// bytes, and channel data messages per second beside a Beast WebSocket echo server. Each pair
// runs in the same rounds, the side that goes first alternating; the rates and their ratios are
// printed with the machine's load.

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
#include <thread>

#include "baselines.h"
#include "own_netns.h"
#include "p2p/p2p_state.h"
#include "paired_rounds.h"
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

// Each benchmark times our server and its baseline in the same rounds, the side that goes first
// alternating; a round's time is that of its whole batch of requests or messages.
constexpr int kHealthPerClient = 250;
constexpr int kSharePerClient = 8;
constexpr int kMessages = 2000;
bench::PairedFigures health_figures, share_figures, channel_figures;
double share_round_mb = 0;  // what one round of /share carries

double clients_round(std::uint16_t port, const std::string& text, int per_client,
                     std::size_t expect) {
  bool ok = false;
  const double ms = bench::time_ms([&] { ok = run_clients(port, text, per_client, expect); });
  return ok ? ms : -1;
}

void BM_HealthBesideMinimalBeast(benchmark::State& state) {
  static auto baseline = p2p::bench::minimal_beast_http(kHealthAnswer);
  const std::uint16_t port = ours().port;
  bench::run_paired(
      state, health_figures,
      [&] { return clients_round(port, kHealth, kHealthPerClient, kHealthAnswer.size()); },
      [&] {
        return clients_round(baseline->port(), kHealth, kHealthPerClient, kHealthAnswer.size());
      });
  state.SetItemsProcessed(state.iterations() * kClients * kHealthPerClient);
}

void BM_ShareBesidePlainSocket(benchmark::State& state) {
  static auto baseline = p2p::bench::plain_socket_writer(ours().share_response);
  const std::string text =
      "GET /share HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey + "\r\n\r\n";
  const std::size_t size = ours().share_response.size();
  share_round_mb = static_cast<double>(kClients * kSharePerClient * size) / 1e6;
  bench::run_paired(
      state, share_figures, [&] { return clients_round(ours().port, text, kSharePerClient, size); },
      [&] { return clients_round(baseline->port(), text, kSharePerClient, size); });
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kClients * kSharePerClient * size));
}

// One WebSocket connection, its data messages answered one at a time.
class Channel {
 public:
  Channel(std::uint16_t port, bool authenticate) : ws_(io_) {
    ws_.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    ws_.handshake("127.0.0.1", "/transfer");
    if (authenticate) {
      ws_.write(boost::asio::buffer(R"({"type":"auth","transferId":"b","payload":{"sessionKey":")" +
                                    kKey + "\"}}"));
      ws_.read(buffer_);
    }
  }

  double round() {
    static const std::string message = R"({"type":"data","transferId":"b","payload":{"chunk":")" +
                                       std::string(1024, 'c') + R"(","isLast":true}})";
    return bench::time_ms([&] {
      for (int i = 0; i < kMessages; ++i) {
        ws_.write(boost::asio::buffer(message));
        buffer_.clear();
        ws_.read(buffer_);
      }
    });
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
};

void BM_ChannelBesideBeastEcho(benchmark::State& state) {
  static auto baseline = p2p::bench::beast_ws_echo();
  Channel our_channel(ours().port, true), echo(baseline->port(), false);
  bench::run_paired(
      state, channel_figures, [&] { return our_channel.round(); }, [&] { return echo.round(); });
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_HealthBesideMinimalBeast)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareBesidePlainSocket)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelBesideBeastEcho)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// Rates from the medians of the rounds, ours beside the baseline's, with the machine's load.
void print_rates(const char* what, const bench::PairedFigures& f, double per_round,
                 const char* unit) {
  const double ours_ms = bench::median(f.ours), baseline_ms = bench::median(f.baseline);
  if (ours_ms <= 0 || baseline_ms <= 0) return;
  const double ours_rate = per_round / ours_ms * 1e3, baseline_rate = per_round / baseline_ms * 1e3;
  std::cout << fmt::format(
      "{}: ours {:.0f} {}, baseline {:.0f} {}, ratio (ours / baseline) {:.3f} ({})\n", what,
      ours_rate, unit, baseline_rate, unit, ours_rate / baseline_rate, bench::machine_load());
}

}  // namespace

int main(int argc, char** argv) {
  // Our server binds every interface: run inside a network namespace of our own.
  vorda::bench::run_in_own_netns(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_rates("/health requests", health_figures, kClients * kHealthPerClient, "req/s");
  print_rates("GET /share of 4 MiB", share_figures, share_round_mb, "MB/s");
  print_rates("channel data messages", channel_figures, kMessages, "msg/s");
  return 0;
}
