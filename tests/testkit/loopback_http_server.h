#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the suites and benchmarks that need a web peer. Each
// connection gets one answer by its request target, then the server closes it. Answers carry
// extra header lines (redirects), come in timed pieces, without a length (closed or chunked),
// break off part-way, stop part-way and hang, or never come at all.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorda::testkit {

struct HttpRoute {
  int status = 200;
  std::string headers;  // extra header lines, each ending in "\r\n"
  std::string body;
  // When set, the body is this many bytes of a fixed pattern instead of `body`.
  std::optional<std::uint64_t> generated_size;
  enum class Framing { ContentLength, Close, Chunked } framing = Framing::ContentLength;
  std::size_t piece = 0;                     // write the body in pieces of this size (0: in one go)
  std::chrono::milliseconds pause{0};        // between pieces
  std::optional<std::uint64_t> break_after;  // close after this many body bytes
  // Send this many body bytes, then nothing more while the server lives (a peer that stops).
  std::optional<std::uint64_t> stall_after;
  bool stall = false;  // read the request, never answer
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::map<std::string, HttpRoute> routes = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Answers requests for `target` (path and query, as sent) with `route`; others get 404.
  void route(const std::string& target, HttpRoute route);
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;
  // "METHOD target" of every request read so far, in order.
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void serve(boost::asio::ip::tcp::socket& socket);
  void answer(boost::asio::ip::tcp::socket& socket, const HttpRoute& route, bool head_only);
  void wait_until_stopped();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, HttpRoute> routes_;
  std::vector<std::string> requests_;
  // Every connection's socket stays here until the server goes, so that the destructor can cut
  // connections a client keeps open; a finished connection closes its socket under the lock.
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> connections_;
  std::thread acceptor_thread_;
};

}  // namespace vorda::testkit
