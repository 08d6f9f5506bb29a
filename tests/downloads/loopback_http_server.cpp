#include "loopback_http_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>

namespace vorda::testkit {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// 1 MiB of the repeating alphabet, built on first use and shared by the connection threads;
// generated bodies are cut from it.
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
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// Port 0 lets the system pick a free port, which is read back for `url`. The thread starts last,
// once the acceptor is listening.
LoopbackHttpServer::LoopbackHttpServer()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Must be set before the wake-up connection: otherwise the loop would serve that connection,
  // block in accept again, and the join would never return.
  stopping_ = true;
  // Wake the blocking accept with a connection of our own.
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(acceptor_.local_endpoint(), ec);
  // Only the accept thread adds to `connections_`, so the list is walked after that thread has
  // ended.
  acceptor_thread_.join();
  for (auto& t : connections_) t.join();
}

void LoopbackHttpServer::route(const std::string& path, HttpRoute route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (stopping_) return;
    if (ec) continue;
    connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
  }
}

void LoopbackHttpServer::serve(tcp::socket socket) {
  boost::system::error_code ec;
  boost::beast::flat_buffer buffer;
  http::request<http::empty_body> request;
  http::read(socket, buffer, request, ec);
  if (ec) return;
  ++requests_;
  // Sends small pieces at once instead of letting the system gather them into larger ones.
  socket.set_option(tcp::no_delay(true), ec);

  HttpRoute route;
  {
    // Copies the route under the lock, so a slow answer neither blocks `route` nor changes when
    // the path is registered anew.
    std::lock_guard lock(mutex_);
    auto it = routes_.find(std::string(request.target()));
    if (it == routes_.end())
      route.status = 404;
    else
      route = it->second;
  }
  // A generated size takes precedence over the body. The announced length is this full size even
  // when `break_after` cuts the sending short.
  const std::uint64_t size = route.generated_size ? *route.generated_size : route.body.size();
  std::string head =
      "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
  if (route.framing == HttpRoute::Framing::ContentLength)
    head += "Content-Length: " + std::to_string(size) + "\r\n";
  if (route.framing == HttpRoute::Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
  head += "Connection: close\r\n\r\n";
  asio::write(socket, asio::buffer(head), ec);
  if (ec) return;

  const std::uint64_t limit = route.break_after ? std::min(*route.break_after, size) : size;
  const std::size_t piece = route.piece ? route.piece : pattern().size();
  std::uint64_t sent = 0;
  while (sent < limit && !ec) {
    if (sent > 0 && route.pause.count() > 0) std::this_thread::sleep_for(route.pause);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit - sent));
    n = std::min(n, pattern().size());
    // Starting at `sent` % 26 keeps the alphabet unbroken across pieces: after 300000 bytes the
    // offset is 12, so the next piece begins with 'm'.
    const char* data =
        route.generated_size ? pattern().data() + sent % 26 : route.body.data() + sent;
    // The offset can reach 25, so holding back 26 bytes keeps the read inside the pattern.
    if (route.generated_size) n = std::min(n, pattern().size() - 26);
    if (route.framing == HttpRoute::Framing::Chunked) {
      char size_line[32];
      // Chunk sizes are written in hexadecimal: 100 bytes become "64", 300000 become "493e0".
      int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      asio::write(socket, asio::buffer(size_line, static_cast<std::size_t>(len)), ec);
      asio::write(socket, asio::buffer(data, n), ec);
      asio::write(socket, asio::buffer("\r\n", 2), ec);
    } else {
      asio::write(socket, asio::buffer(data, n), ec);
    }
    sent += n;
  }
  // Without the closing zero-sized chunk the client can tell that the body was cut.
  if (!route.break_after && route.framing == HttpRoute::Framing::Chunked)
    asio::write(socket, asio::buffer("0\r\n\r\n", 5), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  // Let the client read to the end before the socket goes.
  char sink[256];
  while (!ec) socket.read_some(asio::buffer(sink), ec);
}

}  // namespace vorda::testkit
