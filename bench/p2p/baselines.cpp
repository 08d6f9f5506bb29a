/*
 * Runs small loopback servers behind one interface. A loop accepts connections and hands each
 * socket to a callback. For the HTTP and WebSocket servers the callback starts a session object
 * that lives as long as a pending handler holds a shared pointer to it, while the plain writer
 * moves the socket into a detached thread. The response text belongs to the object the caller
 * receives and connections just refer to it, so that object has to outlive them.
 */
#include "baselines.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>
#include <vector>

namespace vorda::p2p::bench {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// An accept loop on two io threads of its own, on loopback.
class Loop : public Baseline {
 public:
  using OnSocket = std::function<void(tcp::socket)>;
  // Port 0 lets the kernel pick a free port, which port() reads back from the acceptor.
  explicit Loop(OnSocket on_socket)
      : acceptor_(io_, {asio::ip::make_address_v4("127.0.0.1"), 0}),
        on_socket_(std::move(on_socket)) {
    // The first accept is queued before the threads start: run() returns at once when the context
    // has no work.
    accept();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Loop() override {
    // stop() makes run() return without waiting for pending handlers; the joins come before the
    // members that the threads use are destroyed.
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const override { return acceptor_.local_endpoint().port(); }
  asio::io_context& io() { return io_; }

 private:
  void accept() {
    // A strand per connection keeps its handlers from running at the same time on both io threads.
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
      if (!ec) on_socket_(std::move(s));
      // Accepts again after an error too, so one failed accept doesn't end the loop.
      accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  OnSocket on_socket_;
  std::vector<std::thread> threads_;
};

struct HttpOnce : std::enable_shared_from_this<HttpOnce> {
  HttpOnce(tcp::socket s, const std::string& response) : stream(std::move(s)), response(response) {}
  void run() {
    http::async_read(
        stream, buffer, request, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return;
          asio::async_write(self->stream, asio::buffer(self->response),
                            [self](beast::error_code, std::size_t) { self->stream.close(); });
        });
  }
  beast::tcp_stream stream;
  const std::string& response;
  beast::flat_buffer buffer;
  http::request<http::empty_body> request;
};

struct Echo : std::enable_shared_from_this<Echo> {
  explicit Echo(tcp::socket s) : ws(std::move(s)) {}
  void run() {
    ws.async_accept([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }
  void read() {
    buffer.clear();
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      // Replies in the frame type that came in, text or binary.
      self->ws.text(self->ws.got_text());
      // The next read starts in this write's handler, since read() clears the buffer being sent
      // here.
      self->ws.async_write(self->buffer.data(), [self](beast::error_code ec, std::size_t) {
        if (!ec) self->read();
      });
    });
  }
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
};

class Owning : public Baseline {
 public:
  Owning(std::string response, Loop::OnSocket (*make)(const std::string&))
      : response_(std::move(response)), loop_(make(response_)) {}
  std::uint16_t port() const override { return loop_.port(); }

 private:
  // Declared before the loop, so it is built before make() takes a reference to it and destroyed
  // after the loop's threads have been joined.
  std::string response_;
  Loop loop_;
};

}  // namespace

std::unique_ptr<Baseline> minimal_beast_http(std::string response) {
  return std::make_unique<Owning>(std::move(response), [](const std::string& r) -> Loop::OnSocket {
    return [&r](tcp::socket s) { std::make_shared<HttpOnce>(std::move(s), r)->run(); };
  });
}

std::unique_ptr<Baseline> plain_socket_writer(std::string response) {
  return std::make_unique<Owning>(std::move(response), [](const std::string& r) -> Loop::OnSocket {
    return [&r](tcp::socket s) {
      // Blocking on purpose: the plainest way to put the bytes on the wire.
      std::thread([&r, s = std::move(s)]() mutable {
        const int fd = s.native_handle();
        s.non_blocking(false);
        std::string head;
        // One byte per recv() consumes nothing past the blank line.
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        std::size_t sent = 0;
        // send() may take just part of the data, so the loop resumes at the first unsent byte.
        while (sent < r.size()) {
          const ssize_t n = ::send(fd, r.data() + sent, r.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        beast::error_code ignored;
        s.close(ignored);
      }).detach();
    };
  });
}

std::unique_ptr<Baseline> beast_ws_echo() {
  return std::make_unique<Owning>(std::string(), [](const std::string&) -> Loop::OnSocket {
    return [](tcp::socket s) { std::make_shared<Echo>(std::move(s))->run(); };
  });
}

}  // namespace vorda::p2p::bench
