/*
 * Serves each connection on a thread of its own with blocking sockets. The accept thread hands new
 * sockets to serve, which reads one request, records it, copies the matching route and lets answer
 * write the head and body as that route asks. One mutex guards the routes, the request list, the
 * socket list and the stop flag. Shutdown has to end the accept thread first, then cut the
 * sockets, then join the connection threads.
 */
#include "testkit/loopback_http_server.h"

#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cstdio>

namespace vorda::testkit {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Request bodies are read and dropped; none of the suites sends a large one.
constexpr std::uint64_t kRequestBodyLimit = 1 << 20;

const std::string& pattern() {
  static const std::string p = [] {
    std::string s(1 << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }();
  return p;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::map<std::string, HttpRoute> routes)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      routes_(std::move(routes)) {
  // Binding to port 0 makes the system choose a free port, so the real one is read back here for
  // url().
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // Wake the blocking accept with a connection of our own.
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(acceptor_.local_endpoint(), ec);
  // Only the accept thread adds to sockets_ and connections_, so after this join both lists are
  // final and the steps below miss nothing.
  acceptor_thread_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting down wakes threads blocked in a read or write, while closing stays with the thread
    // that serves the socket.
    for (auto& socket : sockets_)
      if (socket->is_open()) ::shutdown(socket->native_handle(), SHUT_RDWR);
  }
  for (auto& t : connections_) t.join();
}

void LoopbackHttpServer::route(const std::string& target, HttpRoute route) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(route);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::accept_loop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    {
      std::lock_guard lock(mutex_);
      // Checked before the socket is stored, so the destructor's wake-up connection is never
      // served.
      if (stopping_) return;
      if (ec) continue;
      sockets_.push_back(socket);
    }
    connections_.emplace_back([this, socket] {
      serve(*socket);
      // Closing under the lock keeps the destructor from using a descriptor between its is_open
      // check and the shutdown.
      std::lock_guard lock(mutex_);
      boost::system::error_code ignored;
      socket->close(ignored);
    });
  }
}

void LoopbackHttpServer::serve(tcp::socket& socket) {
  boost::system::error_code ec;
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(kRequestBodyLimit);
  http::read(socket, buffer, parser, ec);
  // A connection that ends before a whole request arrives is dropped and leaves no entry in
  // requests_.
  if (ec) return;
  const auto& request = parser.get();
  socket.set_option(tcp::no_delay(true), ec);

  // Copied under the lock, so a later route() call can't change an answer in progress and slow
  // writes don't hold the mutex.
  HttpRoute route;
  {
    std::unique_lock lock(mutex_);
    requests_.push_back(std::string(request.method_string()) + " " + std::string(request.target()));
    auto it = routes_.find(std::string(request.target()));
    if (it == routes_.end())
      route.status = 404;
    else
      route = it->second;
  }
  if (route.stall) return wait_until_stopped();
  answer(socket, route, request.method() == http::verb::head);
  if (route.stall_after) return wait_until_stopped();
  // Marks the end of the stream, which is what ends a body sent with Close framing.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // Let the client read to the end before the socket goes.
  char sink[256];
  while (!ec) socket.read_some(asio::buffer(sink), ec);
}

void LoopbackHttpServer::wait_until_stopped() {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_; });
}

void LoopbackHttpServer::answer(tcp::socket& socket, const HttpRoute& route, bool head_only) {
  boost::system::error_code ec;
  const std::uint64_t size = route.generated_size ? *route.generated_size : route.body.size();
  std::string head =
      "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
  if (route.framing == HttpRoute::Framing::ContentLength)
    head += "Content-Length: " + std::to_string(size) + "\r\n";
  if (route.framing == HttpRoute::Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
  head += "Connection: close\r\n" + route.headers + "\r\n";
  asio::write(socket, asio::buffer(head), ec);
  if (ec || head_only) return;

  // The head still announces the full size: a body of 100 bytes with break_after 40 promises 100
  // and sends 40.
  std::uint64_t limit = route.break_after ? std::min(*route.break_after, size) : size;
  if (route.stall_after) limit = std::min(limit, *route.stall_after);
  const std::size_t piece = route.piece ? route.piece : pattern().size();
  std::uint64_t sent = 0;
  while (sent < limit && !ec) {
    if (sent > 0 && route.pause.count() > 0) std::this_thread::sleep_for(route.pause);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - sent));
    n = std::min(n, pattern().size());
    // Byte number `sent` of a generated body is 'a' + sent % 26, whatever the piece size. After a
    // first piece of 1048550 bytes the next starts at offset 22, a 'w'.
    const char* data =
        route.generated_size ? pattern().data() + sent % 26 : route.body.data() + sent;
    // The offset above is at most 25, so giving up 26 bytes keeps the read inside the pattern.
    if (route.generated_size) n = std::min(n, pattern().size() - 26);
    if (route.framing == HttpRoute::Framing::Chunked) {
      char size_line[32];
      int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      asio::write(socket, asio::buffer(size_line, static_cast<std::size_t>(len)), ec);
      asio::write(socket, asio::buffer(data, n), ec);
      asio::write(socket, asio::buffer("\r\n", 2), ec);
    } else {
      asio::write(socket, asio::buffer(data, n), ec);
    }
    sent += n;
  }
  // Without the closing zero-length chunk the client sees a chunked body as cut short, even when
  // break_after lies beyond its end.
  if (!route.break_after && !route.stall_after && route.framing == HttpRoute::Framing::Chunked)
    asio::write(socket, asio::buffer("0\r\n\r\n", 5), ec);
}

}  // namespace vorda::testkit
