// The server under load and among hostile hosts, all on loopback inside the test's network
// namespace: every address of 127.0.0.0/8 is local there, so each client binds one of its own and
// plays a host of the LAN.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <barrier>
#include <cstring>
#include <thread>

#include "server_fixture.h"

namespace vorda::p2p::test {
namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kShareRequest =
    "GET /share HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey + "\r\n\r\n";

std::string host(int network, int i) {
  return fmt::format("127.{}.{}.{}", network, i / 250, i % 250 + 1);
}

// Connections that hostile hosts keep open: idle ones send nothing, dripping ones send a head a
// byte at a time and never end it. Whatever the server closes is opened again at once.
class Crowd {
 public:
  struct Plan {
    int addresses = 250;
    int idle = 2000;
    int dripping = 64;
  };

  Crowd(std::uint16_t port, Plan plan) : port_(port) {
    for (int i = 0; i < plan.idle + plan.dripping; ++i)
      slots_.push_back({-1, host(1, i % plan.addresses), i >= plan.idle, 0});
    for (auto& s : slots_) open(s);
    runner_ = std::thread([this] { run(); });
  }
  ~Crowd() {
    stop_ = true;
    runner_.join();
    for (auto& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
  }
  // How often the server ended one of the crowd's connections.
  std::size_t ended() const { return ended_; }
  std::size_t open_now() const { return open_; }

 private:
  struct Slot {
    int fd;
    std::string source;
    bool dripping;
    std::size_t sent;
  };

  void open(Slot& s) {
    s.fd = connect_from(s.source, port_);
    s.sent = 0;
    if (s.fd >= 0) ::fcntl(s.fd, F_SETFL, O_NONBLOCK);
  }

  void run() {
    const std::string endless = "GET /share HTTP/1.1\r\nX-Slow: " + std::string(1 << 20, 'a');
    std::vector<pollfd> polled(slots_.size());
    auto next_drip = std::chrono::steady_clock::now();
    while (!stop_) {
      for (std::size_t i = 0; i < slots_.size(); ++i) polled[i] = {slots_[i].fd, POLLIN, 0};
      ::poll(polled.data(), polled.size(), 20);
      std::size_t now_open = 0;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        char buf[512];
        if (s.fd >= 0 && polled[i].revents != 0 && ::recv(s.fd, buf, sizeof buf, 0) > 0)
          continue;  // an answer would be a failure of the server's, but not the crowd's
        if (s.fd >= 0 && polled[i].revents != 0) {
          ::close(s.fd);
          s.fd = -1;
          ++ended_;
        }
        if (s.fd < 0) open(s);
        if (s.fd >= 0) ++now_open;
      }
      open_ = now_open;
      if (std::chrono::steady_clock::now() >= next_drip) {
        next_drip += 100ms;
        for (auto& s : slots_)
          if (s.dripping && s.fd >= 0 &&
              ::send(s.fd, endless.data() + s.sent, 1, MSG_NOSIGNAL) == 1)
            ++s.sent;
      }
    }
  }

  std::uint16_t port_;
  std::vector<Slot> slots_;
  std::thread runner_;
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> ended_ = 0, open_ = 0;
};

// Reads the whole answer on `fd` and compares it with `expected` as it comes, holding no more
// than a buffer of it. True when it matches byte for byte and the server then closed.
bool answer_matches(int fd, std::string_view expected) {
  std::vector<char> buf(256 * 1024);
  std::size_t at = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 && at == expected.size();
    const auto got = static_cast<std::size_t>(n);
    if (at + got > expected.size() || std::memcmp(buf.data(), expected.data() + at, got) != 0)
      return false;
    at += got;
  }
}

bool fetch(std::uint16_t port, const std::string& source, std::string_view expected) {
  const int fd = connect_from(source, port);
  if (fd < 0) return false;
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const bool ok = ::send(fd, kShareRequest.data(), kShareRequest.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(kShareRequest.size()) &&
                  answer_matches(fd, expected);
  ::close(fd);
  return ok;
}

class HostileLan : public ServerTest {};

// Idle and dripping connections from 250 hosts, refilled as the server ends them: a key holder
// from another address gets every one of its fetches answered. With the caps as they are the
// crowd fits and is cut at the head deadline; with small caps it is evicted all the time, and
// the crowd's reconnections can take a fresh connection's slot before the server has read its
// head (on a loaded machine, under a sanitizer): there a fetch may take a second try, as a
// client's would. A starved key holder loses both.
TEST_F(HostileLan, KeyHoldersAreServedWhileACrowdHoldsSlowAndSilentConnections) {
  struct Case {
    const char* what;
    std::size_t max_connections, per_peer;
    int tries;
  };
  for (const Case& c : {Case{"the server's caps", ServerLimits{}.max_connections,
                             ServerLimits{}.max_connections_per_peer, 1},
                        Case{"caps far below the crowd", 256, 8, 2}}) {
    SCOPED_TRACE(c.what);
    state().limits.max_connections = c.max_connections;
    state().limits.max_connections_per_peer = c.per_peer;
    state().limits.head_timeout = 1s;
    const std::string expected = share_answer(*start_with_share(kKey, 1000));
    Crowd crowd(port_, {});
    for (int i = 0; i < 100 && crowd.open_now() < 2000; ++i) std::this_thread::sleep_for(20ms);
    int fetches = 0, answered = 0;
    const auto began = std::chrono::steady_clock::now();
    while (fetches < 50 || std::chrono::steady_clock::now() - began < 2500ms) {
      ++fetches;
      bool ok = false;
      for (int t = 0; t < c.tries && !ok; ++t) ok = fetch(port_, "127.2.0.1", expected);
      answered += ok;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(answered, fetches);
    // The crowd was really there, and the server really ended its connections.
    EXPECT_GT(crowd.ended(), 0u);
  }
}

// Many devices fetch a large share at once, and a household fetches through one NAT address:
// every answer is complete, byte for byte.
TEST_F(HostileLan, EveryClientOfALargeShareIsAnsweredWhole) {
  struct Case {
    const char* what;
    int clients, addresses;
    std::size_t blob_bytes;
  };
  for (const Case& c : {Case{"256 devices, 16 MiB", 256, 256, 16u << 20},
                        Case{"a household behind one address", 48, 1, 1u << 20}}) {
    SCOPED_TRACE(c.what);
    const std::string expected = share_answer(*start_with_share(kKey, c.blob_bytes));
    std::atomic<int> answered = 0;
    std::barrier together(c.clients);
    std::vector<std::thread> clients;
    for (int i = 0; i < c.clients; ++i)
      clients.emplace_back([&, i] {
        together.arrive_and_wait();
        answered += fetch(port_, host(3, i % c.addresses), expected);
      });
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered, c.clients);
  }
}

// Sessions that never prove a key, many more than the sub-cap and reopened when closed: the
// oldest go first, and neither a fetch of the share nor a keyed session is kept out.
TEST_F(HostileLan, SessionsWithoutAKeyKeepNoKeyHolderOut) {
  const std::string expected = share_answer(*start_with_share(kKey, 100));
  const std::size_t cap = state().limits.max_unauthenticated_sessions;
  std::vector<std::unique_ptr<WsClient>> crowd;
  for (std::size_t i = 0; i < 4 * cap; ++i) {
    crowd.push_back(
        std::make_unique<WsClient>(port_, "/transfer", host(4, static_cast<int>(i % 16))));
    ASSERT_TRUE(crowd.back()->open()) << i;
  }
  auto still_open = [](WsClient& ws) {
    char byte;
    const ssize_t n = ::recv(ws.raw().fd(), &byte, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  };
  auto count_open = [&] {
    std::size_t open = 0;
    for (auto& ws : crowd) open += still_open(*ws);
    return open;
  };
  for (int i = 0; i < 50 && count_open() > cap; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count_open(), cap);
  EXPECT_FALSE(still_open(*crowd.front()));
  EXPECT_TRUE(still_open(*crowd.back()));

  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(fetch(port_, "127.5.0.1", expected)) << round;
    WsClient keyed(port_, "/transfer", "127.5.0.2");
    ASSERT_TRUE(keyed.open()) << round;
    keyed.send_text(R"({"type":"auth","transferId":"k","payload":{"sessionKey":")" + kKey +
                    R"("}})");
    EXPECT_EQ(keyed.read_text(), R"({"transferId":"k","type":"auth_ack"})") << round;
    // The crowd opens again what it lost.
    for (auto& ws : crowd)
      if (!still_open(*ws)) ws = std::make_unique<WsClient>(port_, "/transfer", "127.4.1.1");
  }
}

}  // namespace
}  // namespace vorda::p2p::test
