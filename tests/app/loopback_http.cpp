/*
 * Answers HTTP requests on a loopback port from a fixed table of routes. One background thread
 * accepts connections, reads each request's head, records it and then answers or holds it. The
 * test's thread reads that record through requests(), so a mutex guards it.
 */
#include "loopback_http.h"

#include <fmt/format.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <istream>

namespace vorda::testkit {

namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackHttp::LoopbackHttp(std::map<std::string, Route> routes)
    : routes_(std::move(routes)),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // Queued before the thread starts, because run() returns at once when the context has no work.
  // Port 0 above lets the system pick a free port, which base() reports.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

LoopbackHttp::~LoopbackHttp() {
  io_.stop();
  // The handlers use the members, so the thread must end before those are destroyed.
  thread_.join();
}

std::string LoopbackHttp::base() const {
  return fmt::format("http://127.0.0.1:{}", acceptor_.local_endpoint().port());
}

std::vector<std::string> LoopbackHttp::requests() const {
  std::lock_guard l(mutex_);
  return requests_;
}

void LoopbackHttp::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    serve(std::make_shared<tcp::socket>(std::move(socket)));
    accept();
  });
}

void LoopbackHttp::serve(std::shared_ptr<tcp::socket> socket) {
  auto buffer = std::make_shared<asio::streambuf>();
  asio::async_read_until(
      *socket, *buffer, "\r\n\r\n",
      [this, socket, buffer](boost::system::error_code ec, std::size_t) {
        if (ec) return;
        std::istream in(buffer.get());
        std::string method, target;
        in >> method >> target;
        // The whole target is the key: "/a?x=1" does not match a route "/a" and gets 404.
        auto it = routes_.find(target);
        Route route = it == routes_.end() ? Route{404} : it->second;
        {
          std::lock_guard l(mutex_);
          requests_.push_back(method + " " + target);
          if (route.stall) {
            // Keeping the pointer keeps the connection open; otherwise the socket would close when
            // this handler ends.
            held_.push_back(socket);
            return;
          }
        }
        // Shared with the completion handler, since the text must outlive the asynchronous write.
        auto response = std::make_shared<std::string>(
            fmt::format("HTTP/1.1 {} Test\r\nContent-Length: 0\r\nConnection: close\r\n{}\r\n",
                        route.status, route.headers));
        asio::async_write(*socket, asio::buffer(*response),
                          [socket, response](boost::system::error_code, std::size_t) {
                            boost::system::error_code ignored;
                            socket->shutdown(tcp::socket::shutdown_both, ignored);
                          });
      });
}

}  // namespace vorda::testkit
