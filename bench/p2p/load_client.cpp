/*
 * Loads a server from many threads and carries the plan and the results between processes as text.
 * Each client thread sends its requests one after another, timing each, then merges its counts and
 * latencies into the shared figures under a mutex. An answer counts when both its declared length
 * and the body received equal the size in the plan. The functions that write and read the text
 * rely on the same field order on both sides.
 */
#include "load_client.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/ascii.h"

namespace vorda::p2p::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The Content-Length of a response head, or -1.
long long content_length(std::string_view head) {
  // Starts at the first line break, which skips the status line. With "HTTP/1.1 200
  // OK\r\nContent-Length: 15", at is 15 and the line read starts at 17. On the last line next is
  // npos, so substr runs to the end and the loop stops.
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, next - at - 2);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        ascii::iequals(ascii::trim(line.substr(0, colon)), "content-length"))
      return std::atoll(std::string(ascii::trim(line.substr(colon + 1))).c_str());
    at = next;
  }
  return -1;
}

// One request on a fresh connection from `source`; true when the whole answer came.
bool one_request(const LoadPlan& plan, const sockaddr_in& source, std::vector<char>& buf) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Puts off the choice of a source port from bind() to connect(), when the destination is known,
  // so that many short connections from one address don't run out of ports as early.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  // A server silent for 30 seconds makes recv() fail, and the request counts as unanswered.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(plan.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::send(fd, plan.request.data(), plan.request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(plan.request.size());
  std::string head;
  std::uint64_t body = 0;
  long long length = -1;
  while (ok) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    if (length < 0) {
      head.append(buf.data(), static_cast<std::size_t>(n));
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      length = content_length(std::string_view(head).substr(0, end));
      // The read that completes the head may also carry body bytes. With 130 bytes received and
      // the blank line at 111, body is 130 - 111 - 4 = 15.
      body = head.size() - end - 4;
      if (length < 0) ok = false;
    } else {
      body += static_cast<std::uint64_t>(n);
    }
    // Stops at the declared length and not at the close, so a server that keeps the connection
    // open doesn't hold the client up.
    if (length >= 0 && body >= static_cast<std::uint64_t>(length)) break;
  }
  ::close(fd);
  return ok && static_cast<std::uint64_t>(length) == plan.body_bytes && body == plan.body_bytes;
}

// Reorders v, and truncates the rank: for 100 values and p = 0.99 it is 98.01, so index 98, the
// second largest.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

}  // namespace

LoadFigures run_load(const LoadPlan& plan) {
  // The division drops the remainder: 100 requests over 16 clients make 6 each, 96 in all. With
  // fewer requests than clients, each client still sends one.
  const int per_client = std::max(1, plan.requests / plan.clients);
  // The extra place is for the calling thread, so the clock starts once each client has its buffer
  // ready.
  std::barrier together(plan.clients + 1);
  std::mutex mutex;
  std::vector<double> latencies;
  LoadFigures figures;
  std::vector<std::thread> clients;
  for (int c = 0; c < plan.clients; ++c)
    clients.emplace_back([&, c] {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      const std::string address = fmt::format("127.8.{}.{}", c / 250, c % 250 + 1);
      ::inet_pton(AF_INET, address.c_str(), &source.sin_addr);
      std::vector<char> buf(256 * 1024);
      std::vector<double> mine;
      int answered = 0;
      together.arrive_and_wait();
      for (int i = 0; i < per_client; ++i) {
        const auto began = Clock::now();
        answered += one_request(plan, source, buf);
        // Failed requests are timed too, so a timeout shows up in the percentiles.
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      figures.answered += answered;
      figures.unanswered += per_client - answered;
    });
  together.arrive_and_wait();
  const auto began = Clock::now();
  for (auto& t : clients) t.join();
  figures.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  // Counts the bodies of complete answers, without heads or partial bodies.
  figures.bytes = static_cast<std::uint64_t>(figures.answered) * plan.body_bytes;
  figures.p50_ms = percentile(latencies, 0.50);
  figures.p99_ms = percentile(latencies, 0.99);
  return figures;
}

std::vector<std::string> plan_arguments(const LoadPlan& plan) {
  return {std::to_string(plan.port), plan.request, std::to_string(plan.clients),
          std::to_string(plan.requests), std::to_string(plan.body_bytes)};
}

LoadPlan plan_from_arguments(const std::vector<std::string>& a) {
  LoadPlan plan;
  // A missing argument makes at() throw, and one that isn't a number makes stoi() throw.
  plan.port = static_cast<std::uint16_t>(std::stoi(a.at(0)));
  plan.request = a.at(1);
  plan.clients = std::stoi(a.at(2));
  plan.requests = std::stoi(a.at(3));
  plan.body_bytes = std::stoull(a.at(4));
  return plan;
}

std::string figures_line(const LoadFigures& f) {
  return fmt::format("{} {} {} {} {} {}", f.seconds, f.answered, f.unanswered, f.bytes, f.p50_ms,
                     f.p99_ms);
}

// Fields that the line doesn't reach keep their zero defaults.
LoadFigures figures_from_line(const std::string& line) {
  LoadFigures f;
  std::istringstream in(line);
  in >> f.seconds >> f.answered >> f.unanswered >> f.bytes >> f.p50_ms >> f.p99_ms;
  return f;
}

}  // namespace vorda::p2p::bench
