#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the online check: each request is answered by the
// route of its path (a status and extra header lines), or held open without an answer.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorda::testkit {

struct Route {
  int status = 200;
  std::string headers;  // extra header lines, each ending in "\r\n"
  bool stall = false;   // read the request, never answer
};

class LoopbackHttp {
 public:
  explicit LoopbackHttp(std::map<std::string, Route> routes);
  ~LoopbackHttp();

  // "http://127.0.0.1:<port>"
  std::string base() const;
  // "METHOD target" of every request so far, in order.
  std::vector<std::string> requests() const;

 private:
  void accept();
  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);

  std::map<std::string, Route> routes_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> held_;
  std::thread thread_;
};

}  // namespace vorda::testkit
