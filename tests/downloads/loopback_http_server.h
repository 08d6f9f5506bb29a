#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests and benchmarks. Each connection gets
// one answer by its path, then the server closes it. Answers can come in timed pieces, without
// a length (closed or chunked), or break off part-way.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace vorda::testkit {

struct HttpRoute {
  int status = 200;
  std::string body;
  // When set, the body is this many bytes of a fixed pattern instead of `body`.
  std::optional<std::uint64_t> generated_size;
  enum class Framing { ContentLength, Close, Chunked } framing = Framing::ContentLength;
  std::size_t piece = 0;                     // write the body in pieces of this size (0: in one go)
  std::chrono::milliseconds pause{0};        // between pieces
  std::optional<std::uint64_t> break_after;  // close after this many body bytes
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void route(const std::string& path, HttpRoute route);
  std::string url(const std::string& path) const;
  int requests() const { return requests_.load(); }

 private:
  void accept_loop();
  void serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, HttpRoute> routes_;
  std::vector<std::thread> connections_;
  std::thread acceptor_thread_;
};

}  // namespace vorda::testkit
