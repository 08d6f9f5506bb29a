#pragma once
// A sender of the test's own: answers every request with the bytes it was given, optionally
// stalls before closing, and keeps the heads it received. Bound to one address of the test's
// network namespace.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorda::p2p::test {

// A TCP socket listening on `address` at a port of the system's choice, written to `port`, which
// stays 0 when it cannot bind or listen (the socket is still returned, for its owner to close).
int listen_on(const std::string& address, int backlog, std::uint16_t& port);

class ShareSender {
 public:
  ShareSender(const std::string& address, std::string answer, bool stall = false);
  ~ShareSender();
  std::uint16_t port() const { return port_; }
  std::vector<std::string> heads();

 private:
  void serve();
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string answer_;
  bool stall_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// Adds 10.77.0.1 and 10.77.0.2 to the loopback link of the test's namespace, and an unreachable
// route to 10.99.0.0/24; false when that cannot be done.
bool set_up_fetch_network();

}  // namespace vorda::p2p::test
