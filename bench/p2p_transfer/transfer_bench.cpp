// 64 MiB through the transfer channel in 1 MiB data messages, from authentication to the last
// chunk's acknowledgement, beside `socat -b 262144` copying the same 64 MiB over TCP from one
// process to another. Both run on loopback inside a network namespace of the benchmark's own.
//
// The client is as cheap as a client can be, so that the figure is the server's: every frame is
// made once before the rounds, masked with the all-zero key (a valid mask that leaves the payload
// as it is), and written with plain send() calls.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "own_netns.h"
#include "paired_rounds.h"
#include "testkit/test_app.h"

namespace {

using namespace vorda;
constexpr std::size_t kChunk = 1 << 20;
constexpr int kChunks = 64;
constexpr std::size_t kTotal = kChunk * kChunks;
const std::string kKey = "0123456789abcdef0123456789abcdef";

// A client-to-server text frame with the zero mask.
std::string frame(std::string_view payload) {
  std::string f;
  f += static_cast<char>(0x81);  // FIN, text
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      f += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF);
  }
  f.append(4, '\0');
  f += payload;
  return f;
}

std::string data_message(bool last) {
  // Letters and digits, as an encrypted chunk's base64 text would be.
  std::string chunk(kChunk, 'A');
  for (std::size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64];
  return frame(fmt::format(
      R"({{"type":"data","transferId":"bench","payload":{{"chunk":"{}","isLast":{}}}}})", chunk,
      last ? "true" : "false"));
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `needle` has arrived (or the peer closes); true when it did.
bool read_until(int fd, std::string_view needle) {
  std::string got;
  char buf[4096];
  while (got.find(needle) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

struct Ours {
  testkit::TestApp app;
  std::uint16_t port = 0;
  std::string auth =
      frame(R"({"type":"auth","transferId":"bench","payload":{"sessionKey":")" + kKey + "\"}}");
  std::string body, last;
  Ours() {
    auto started =
        app.invoke("start_p2p_server", R"({"options":{"deviceId":"b","deviceName":"B"}})");
    port = started.value["port"].get<std::uint16_t>();
    app.invoke("get_p2p_qr_pairing_data",
               R"({"options":{"sessionKey":")" + kKey + R"(","expiresInSeconds":3600}})");
    body = data_message(false);
    last = data_message(true);
  }

  // One session: handshake, auth, 64 chunks, the acknowledgement. Milliseconds, or -1.
  double round() {
    const int fd = connect_loopback(port);
    if (fd < 0) return -1;
    const double ms = vorda::bench::time_ms([&] {
      bool ok = send_all(fd,
                         "GET /transfer HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n") &&
                read_until(fd, "\r\n\r\n") && send_all(fd, auth) && read_until(fd, "auth_ack");
      for (int i = 0; ok && i < kChunks - 1; ++i) ok = send_all(fd, body);
      ok = ok && send_all(fd, last) && read_until(fd, "data_ack");
      if (!ok) throw std::runtime_error("the session broke off");
    });
    ::close(fd);
    return ms;
  }
};

// socat as the sender (a 64 MiB file in memory) and as the receiver (to /dev/null); the time is
// from starting the sender until the receiver has seen the end of the stream.
struct Socat {
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / fmt::format("vorda-socat-{}", ::getpid());
  Socat() {
    std::ofstream out(file, std::ios::binary);
    const std::string piece(kChunk, 'A');
    for (int i = 0; i < kChunks; ++i) out << piece;
  }
  ~Socat() { std::filesystem::remove(file); }

  static pid_t spawn(std::vector<std::string> argv) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid;
  }
  static bool ended_well(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Whether a socket listens on 127.0.0.1:`port` in this namespace.
  static bool listening(int port) {
    std::ifstream tcp("/proc/net/tcp");
    const std::string wanted = fmt::format("0100007F:{:04X}", port);
    for (std::string line; std::getline(tcp, line);)
      if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos)
        return true;
    return false;
  }

  double round() {
    // A port of the receiver's own: listen on 0 is not socat's; take a free one from the system.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &len);
    const int port = ntohs(at.sin_port);
    ::close(probe);
    const pid_t receiver =
        spawn({"socat", "-b", "262144", "-u",
               fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr", port), "OPEN:/dev/null"});
    // A test connection would be the receiver's only one: watch for its listening socket instead.
    for (int i = 0; i < 1000 && !listening(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool ok = true;
    const double ms = vorda::bench::time_ms([&] {
      const pid_t sender = spawn({"socat", "-b", "262144", "-u", "OPEN:" + file.string(),
                                  fmt::format("TCP:127.0.0.1:{}", port)});
      ok = ended_well(sender) && ended_well(receiver);
    });
    return ok ? ms : -1;
  }
};

vorda::bench::PairedFigures figures;

void BM_Transfer64MiB(benchmark::State& state) {
  static Ours ours;
  static Socat socat;
  vorda::bench::run_paired(
      state, figures, [] { return ours.round(); }, [] { return socat.round(); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Transfer64MiB)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vorda::bench::run_in_own_netns(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vorda::bench::print_ratio("/transfer of 64 MiB in 1 MiB chunks", "socat -b 262144", figures);
  const double ours = vorda::bench::median(figures.ours),
               socat = vorda::bench::median(figures.baseline);
  if (ours > 0 && socat > 0)
    std::cout << fmt::format("throughput: ours {:.0f} MB/s, socat {:.0f} MB/s\n",
                             kTotal / 1e3 / ours, kTotal / 1e3 / socat);
  return 0;
}
