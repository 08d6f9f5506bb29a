/*
 * Runs a small TCP server for tests: it answers each connection with the same bytes and records
 * what the client sent. The constructor opens the listener and starts a thread that serves one
 * connection at a time, while heads() copies the record under the mutex. Waits are cut into 50 ms
 * polls so that the destructor's stop flag is noticed.
 */
#include "share_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace vorda::p2p::test {

int listen_on(const std::string& address, int backlog, std::uint16_t& port) {
  port = 0;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, backlog) != 0)
    return listener;
  // The bind asked for port 0, so the kernel's choice is known only by reading it back.
  socklen_t len = sizeof at;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  port = ntohs(at.sin_port);
  return listener;
}

ShareSender::ShareSender(const std::string& address, std::string answer, bool stall)
    : answer_(std::move(answer)), stall_(stall) {
  listener_ = listen_on(address, 8, port_);
  if (port_ == 0) return;
  thread_ = std::thread([this] { serve(); });
}

ShareSender::~ShareSender() {
  // The flag must be set before the join, or the thread would wait on. The listener is closed last
  // because the thread polls it until then.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> ShareSender::heads() {
  std::lock_guard l(mutex_);
  return heads_;
}

void ShareSender::serve() {
  const auto wait_readable = [this](int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stopping_)
      if (::poll(&p, 1, 50) > 0) return true;
    return false;
  };
  while (wait_readable(listener_)) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && wait_readable(fd)) {
      auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the answer goes out, so a client that has read any answer finds its head
      // here.
      std::lock_guard l(mutex_);
      heads_.push_back(head);
    }
    std::size_t sent = 0;
    while (sent < answer_.size()) {
      // Without MSG_NOSIGNAL a client that has gone would kill the process with SIGPIPE.
      auto n = ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // A stalled sender keeps the connection open until the client gives up.
    if (stall_) {
      pollfd p{fd, POLLIN, 0};
      while (!stopping_) {
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      }
    }
    ::close(fd);
  }
}

bool set_up_fetch_network() {
  static const bool done = std::system(
                               "ip addr add 10.77.0.1/32 dev lo 2>/dev/null; "
                               "ip addr add 10.77.0.2/32 dev lo 2>/dev/null; "
                               "{ ip route add unreachable 10.99.0.0/24 2>/dev/null || true; } && "
                               "ip -4 addr show dev lo | grep -q 10.77.0.2") == 0;
  return done;
}

}  // namespace vorda::p2p::test
