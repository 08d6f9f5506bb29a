// Peers that take what the server sends slowly, or stop taking it, on real sockets inside the
// test's own network namespace. The namespace's TCP buffers are made small (as a slow link's
// would be filled), so that a share of a few dozen KiB outlasts the write limit several times
// over, and the limit is shortened to a second; the readers run at once.
//
// SLOW_READER_SHARE_BYTES=<n> runs the readers against a share of n bytes with the system's
// buffers as they are (a manual run: 16 MiB at 10 kB/s takes half an hour).

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "server_fixture.h"

namespace vorda::p2p::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kShareRequest =
    "GET /share HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey + "\r\n\r\n";

// The namespace's TCP buffer sizes (min, default, max) for a test's life.
class TcpBuffers {
 public:
  TcpBuffers(const std::string& receive, const std::string& send)
      : old_receive_(read("tcp_rmem")), old_send_(read("tcp_wmem")) {
    write("tcp_rmem", receive);
    write("tcp_wmem", send);
  }
  ~TcpBuffers() {
    write("tcp_rmem", old_receive_);
    write("tcp_wmem", old_send_);
  }
  bool applied() const { return read("tcp_wmem").find(old_send_) == std::string::npos; }

 private:
  static std::string path(const char* name) { return std::string("/proc/sys/net/ipv4/") + name; }
  static std::string read(const char* name) {
    std::ifstream in(path(name));
    std::string line;
    std::getline(in, line);
    return line;
  }
  static void write(const char* name, const std::string& value) {
    std::ofstream(path(name)) << value << '\n';
  }
  std::string old_receive_, old_send_;
};

// One reader of /share from a host of its own: it takes at most `rate` bytes a second, in reads
// on a timer, pausing once for `pause` after the first `pause_after` bytes.
struct Reader {
  const char* what;
  std::size_t rate;
  std::size_t pause_after = 0;
  std::chrono::milliseconds pause{0};

  struct Outcome {
    std::size_t received = 0;
    bool ended = false;  // the server closed (and nothing failed on the way)
    double seconds = 0;
  };

  Outcome run(std::uint16_t port, const std::string& source, Clock::duration limit) const {
    Outcome out;
    // The smallest receive buffer: its window opens a segment at a time as the reader reads.
    const int fd = connect_from(source, port, 1024);
    if (fd < 0) return out;
    if (::send(fd, kShareRequest.data(), kShareRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kShareRequest.size())) {
      ::close(fd);
      return out;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const auto began = Clock::now();
    auto budget_from = began;
    std::size_t budget_base = 0;
    bool paused = false;
    const auto pause_due = [&] {
      return !paused && pause.count() > 0 && out.received >= pause_after;
    };
    std::vector<char> buf(64 * 1024);
    for (bool closed = false; !closed && Clock::now() - began < limit;) {
      std::this_thread::sleep_for(20ms);
      if (pause_due()) {
        paused = true;
        std::this_thread::sleep_for(pause);
        budget_from = Clock::now();
        budget_base = out.received;
        continue;
      }
      const double elapsed = std::chrono::duration<double>(Clock::now() - budget_from).count();
      const auto allowed = budget_base + static_cast<std::size_t>(elapsed * rate);
      while (!closed && out.received < allowed && !pause_due()) {
        const ssize_t n = ::recv(fd, buf.data(), std::min(buf.size(), allowed - out.received), 0);
        if (n > 0) {
          out.received += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          break;
        } else {
          closed = true;
          out.ended = n == 0;
        }
      }
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ::close(fd);
    return out;
  }
};

class SlowPeers : public ServerTest {
 protected:
  SlowPeers() {
    if (const char* bytes = std::getenv("SLOW_READER_SHARE_BYTES")) {
      share_bytes_ = std::strtoull(bytes, nullptr, 10);
      return;
    }
    // A send buffer of 96 KiB where the kernel would give a loopback connection megabytes: the
    // kernel reports the socket writable again only after a third of what it holds is taken,
    // more than a second's worth at 10 kB/s. Receive windows of a few KiB.
    buffers_.emplace("4096 4096 8192", "4096 16384 98304");
    state().limits.write_timeout = 1s;
  }

  std::optional<TcpBuffers> buffers_;
  std::size_t share_bytes_ = 64 * 1024;
};

// Steady readers far slower than the link get the whole share, however long it takes them; a
// pause shorter than the write limit is no stall; a reader that stops is dropped once it has
// taken nothing for the limit, and gets no more than the kernel had queued for it by then.
TEST_F(SlowPeers, SteadyReadersGetTheWholeShareAndAStoppedOneIsDropped) {
  if (buffers_) {
    ASSERT_TRUE(buffers_->applied()) << "the namespace's buffers stay as they were";
  }
  const std::size_t expected = share_answer(*start_with_share(kKey, share_bytes_)).size();
  const auto limit = state().limits.write_timeout;
  const std::vector<Reader> readers = {
      {"10 kB/s", 10'000},
      {"50 kB/s", 50'000},
      {"100 kB/s", 100'000},
      {"a pause of half the limit", 100'000, 1024, limit / 2},
      {"a pause of three limits", 100'000, 1024, 3 * limit},
  };
  // Twice what the slowest reader needs.
  const auto patience = std::chrono::seconds(30 + 2 * expected / 10'000);
  std::vector<Reader::Outcome> outcomes(readers.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < readers.size(); ++i)
    threads.emplace_back([&, i] {
      outcomes[i] = readers[i].run(port_, fmt::format("127.3.0.{}", i + 1), patience);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(readers[i].what);
    std::printf("%s: %zu of %zu bytes in %.1f s\n", readers[i].what, outcomes[i].received, expected,
                outcomes[i].seconds);
    EXPECT_TRUE(outcomes[i].ended);
    if (i + 1 < readers.size())
      EXPECT_EQ(outcomes[i].received, expected);
    else
      EXPECT_LT(outcomes[i].received, expected);
  }
}

// A transfer peer that sends messages whose answers it never reads: once the answers fill the
// buffers, the session is ended after the write limit, not left waiting for the idle limit.
TEST_F(SlowPeers, ATransferPeerThatTakesNoAnswersIsDropped) {
  if (!buffers_) GTEST_SKIP() << "needs the small buffers";
  state().limits.idle_timeout = 120s;
  start_with_share(kKey, 16);
  WsClient ws(port_);
  ASSERT_TRUE(ws.open());
  ws.send_text(R"({"type":"auth","transferId":"t","payload":{"sessionKey":")" + kKey + R"("}})");
  ASSERT_EQ(ws.read_text(), R"({"transferId":"t","type":"auth_ack"})");
  // Each last chunk is answered with its 4 KiB transfer id; 40 of them are far more than the
  // buffers hold. The sender gives up when the session ends (or after its own time limit).
  const std::string id(4096, 'i');
  std::thread sender([&] {
    for (int i = 0; i < 40; ++i)
      if (!ws.send_text(R"({"type":"data","transferId":")" + id +
                        R"(","payload":{"chunk":"x","isLast":true}})"))
        break;
  });
  const auto began = Clock::now();
  std::this_thread::sleep_for(3s);
  sender.join();
  bool closed = false;
  const std::string answers = ws.raw().read_all(&closed);
  EXPECT_TRUE(closed) << answers.size() << " bytes of answers, and the session still open";
  EXPECT_LT(Clock::now() - began, 8s);
}

}  // namespace
}  // namespace vorda::p2p::test
