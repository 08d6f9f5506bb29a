// Which connections give way when a cap is reached, and the time limits, without a server: each
// "connection" is one end of a socket pair, so a shutdown shows at the other end, or of a TCP
// connection on loopback where what the peer takes matters.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "p2p/admission.h"

namespace vorda::p2p::test {
namespace {

using namespace std::chrono_literals;

class AdmissionTest : public ::testing::Test {
 protected:
  struct Conn {
    int fds[2] = {-1, -1};
    std::unique_ptr<Admission::Ticket> ticket;
  };

  ~AdmissionTest() override {
    for (auto& c : conns_) {
      c.ticket.reset();
      ::close(c.fds[0]);
      ::close(c.fds[1]);
    }
    if (listener_ >= 0) ::close(listener_);
  }

  void start(ConnectionCaps caps) { admission_->start(io_, caps); }
  static ConnectionCaps caps(std::size_t total, std::size_t per_peer, std::size_t unauthenticated) {
    return {total, per_peer, unauthenticated, 10s, 10s};
  }

  // Admits a connection from `peer`; its index, or -1 when it was refused.
  int admit(const std::string& peer) {
    Conn& c = conns_.emplace_back();
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, c.fds), 0);
    c.ticket = admission_->admit(peer, c.fds[0]);
    return c.ticket ? static_cast<int>(conns_.size() - 1) : -1;
  }
  // Admits the server's end of a TCP connection on loopback; the client's end reads slowly (its
  // receive buffer is small) and the server's end writes without blocking.
  int admit_tcp(const std::string& peer) {
    if (listener_ < 0) {
      listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof at;
      EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
      EXPECT_EQ(::listen(listener_, 16), 0);
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
      listening_ = at;
    }
    Conn& c = conns_.emplace_back();
    c.fds[1] = ::socket(AF_INET, SOCK_STREAM, 0);
    // The smallest receive buffer: its window opens a segment at a time as the reader reads.
    const int receive = 1024, send = 4096;
    ::setsockopt(c.fds[1], SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
    EXPECT_EQ(::connect(c.fds[1], reinterpret_cast<sockaddr*>(&listening_), sizeof listening_), 0);
    c.fds[0] = ::accept(listener_, nullptr, nullptr);
    ::setsockopt(c.fds[0], SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
    ::fcntl(c.fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(c.fds[1], F_SETFL, O_NONBLOCK);
    c.ticket = admission_->admit(peer, c.fds[0]);
    return static_cast<int>(conns_.size() - 1);
  }
  // The server's end writes what fits; the client's end reads up to `n` bytes.
  void offer(int i) {
    static const std::string chunk(64 * 1024, 'x');
    (void)::send(conns_.at(static_cast<std::size_t>(i)).fds[0], chunk.data(), chunk.size(),
                 MSG_NOSIGNAL);
  }
  void take(int i, std::size_t n) {
    std::string into(n, '\0');
    (void)::recv(conns_.at(static_cast<std::size_t>(i)).fds[1], into.data(), n, 0);
  }
  Admission::Ticket& ticket(int i) { return *conns_.at(static_cast<std::size_t>(i)).ticket; }
  // Dropped, and its descriptor shut down: the other end reads the end of the stream.
  bool dropped(int i) {
    if (!ticket(i).dropped()) return false;
    char byte;
    return ::recv(conns_.at(static_cast<std::size_t>(i)).fds[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  std::vector<bool> dropped_tickets() {
    std::vector<bool> out;
    for (auto& c : conns_) out.push_back(c.ticket && c.ticket->dropped());
    return out;
  }
  std::vector<bool> dropped_all() {
    std::vector<bool> out;
    for (std::size_t i = 0; i < conns_.size(); ++i)
      out.push_back(conns_[i].ticket && dropped(static_cast<int>(i)));
    return out;
  }

  boost::asio::io_context io_;
  std::shared_ptr<Admission> admission_ = std::make_shared<Admission>();
  std::deque<Conn> conns_;
  int listener_ = -1;
  sockaddr_in listening_{};
};

TEST_F(AdmissionTest, AtTheTotalCapTheOldestUnfinishedGoesAndEstablishedOnesStay) {
  start(caps(3, 10, 10));
  const int a = admit("a"), b = admit("b"), c = admit("c");
  ASSERT_TRUE(ticket(a).established());
  const int d = admit("d");  // b is the oldest unfinished
  ASSERT_GE(d, 0);
  EXPECT_EQ(dropped_all(), (std::vector<bool>{false, true, false, false}));
  EXPECT_FALSE(ticket(b).established());
  ASSERT_TRUE(ticket(c).established());
  ASSERT_TRUE(ticket(d).established());
  EXPECT_EQ(admit("e"), -1);  // nothing in the way may be evicted
  EXPECT_EQ(admission_->open(), 3u);
  conns_[static_cast<std::size_t>(a)].ticket.reset();
  EXPECT_GE(admit("e"), 0);
}

TEST_F(AdmissionTest, APeerAtItsCapMakesRoomWithItsOwnOldest) {
  start(caps(10, 2, 10));
  const int x1 = admit("x"), y1 = admit("y"), x2 = admit("x");
  const int x3 = admit("x");
  ASSERT_GE(x3, 0);
  EXPECT_TRUE(dropped(x1));
  EXPECT_FALSE(dropped(y1));
  ASSERT_TRUE(ticket(x2).established());
  ASSERT_TRUE(ticket(x3).established());
  EXPECT_EQ(admit("x"), -1);
  EXPECT_GE(admit("y"), 0);
}

TEST_F(AdmissionTest, SessionsWithoutAKeyBeyondTheSubCapGoOldestFirst) {
  start(caps(4, 10, 2));
  const int s1 = admit("p"), s2 = admit("q"), s3 = admit("r");
  for (int s : {s1, s2, s3}) ASSERT_TRUE(ticket(s).unauthenticated_session());
  EXPECT_EQ(dropped_all(), (std::vector<bool>{true, false, false}));
  ticket(s2).authenticated();
  const int s4 = admit("s");
  ASSERT_TRUE(ticket(s4).unauthenticated_session());
  EXPECT_FALSE(dropped(s3));
  // At the total cap with no unfinished head, a session without a key makes room.
  const int s5 = admit("t");
  ASSERT_TRUE(ticket(s5).established());
  ASSERT_GE(admit("u"), 0);
  EXPECT_TRUE(dropped(s3));
  EXPECT_FALSE(dropped(s2));
  EXPECT_FALSE(dropped(s5));
}

// The write limit judges what each peer takes, as the kernel counts it: the connection itself
// reports nothing.
TEST_F(AdmissionTest, UnfinishedHeadsAndStalledPeersTimeOut) {
  admission_->start(io_, {10, 10, 10, 100ms, 300ms});
  auto guard = boost::asio::make_work_guard(io_);
  std::thread runner([&] { io_.run(); });
  const int silent = admit_tcp("a");  // never finishes its head
  const int idle = admit_tcp("b");    // owes its peer nothing
  const int stalled = admit_tcp("c");
  const int reading = admit_tcp("d");
  const int stopping = admit_tcp("e");
  for (int i : {idle, stalled, reading, stopping}) ASSERT_TRUE(ticket(i).established());
  for (int i : {stalled, reading, stopping}) offer(i);
  // A reader that takes a little at a time, far less than its buffers hold, keeps its
  // connection for several limits; one that stops is dropped after it stops, not before.
  for (int tick = 0; tick < 24; ++tick) {
    take(reading, 512);
    offer(reading);
    if (tick < 8) {
      EXPECT_FALSE(ticket(stopping).dropped()) << tick;
      take(stopping, 512);
      offer(stopping);
    }
    std::this_thread::sleep_for(50ms);
  }
  guard.reset();
  io_.stop();
  runner.join();
  EXPECT_EQ(dropped_tickets(), (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(admission_->open(), 2u);
  (void)silent;
}

TEST(ConnectionCaps, FitTheDescriptorLimit) {
  ServerLimits limits;
  limits.max_connections = 4096;
  limits.max_connections_per_peer = 256;
  limits.max_unauthenticated_sessions = 32;
  limits.descriptor_reserve = 512;
  struct Case {
    rlim_t open_files;
    std::size_t total, per_peer, unauthenticated;
  };
  for (const auto& c :
       {Case{RLIM_INFINITY, 4096, 256, 32}, Case{1 << 20, 4096, 256, 32},
        Case{4096 + 512, 4096, 256, 32}, Case{4096, 3584, 256, 32}, Case{1024, 512, 256, 32},
        Case{1000, 500, 256, 32}, Case{100, 50, 50, 32}, Case{1, 1, 1, 1}, Case{0, 1, 1, 1}}) {
    const ConnectionCaps caps = caps_within(limits, c.open_files);
    EXPECT_EQ(caps.total, c.total) << c.open_files;
    EXPECT_EQ(caps.per_peer, c.per_peer) << c.open_files;
    EXPECT_EQ(caps.unauthenticated_sessions, c.unauthenticated) << c.open_files;
  }
}

TEST(ConnectionCaps, TheSoftDescriptorLimitIsRaisedTowardTheHardOne) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 2048) GTEST_SKIP() << "hard limit too low";
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ServerLimits limits;
  limits.max_connections = 1024;
  limits.descriptor_reserve = 512;
  EXPECT_EQ(raise_descriptor_limit(limits), 1536u);
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, 1536u);
  EXPECT_EQ(now.rlim_max, old.rlim_max);
  // Never lowered.
  limits.max_connections = 16;
  EXPECT_EQ(raise_descriptor_limit(limits), 1536u);
  ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
}  // namespace vorda::p2p::test
