#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>

namespace vorda::p2p::test {

RawClient::RawClient(std::uint16_t port, std::chrono::milliseconds timeout,
                     const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawClient::read_all(bool* closed) {
  std::string all;
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      if (closed) *closed = true;
      return all;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (closed) *closed = false;
      return all;
    }
    all.append(buf.data(), static_cast<std::size_t>(n));
  }
}

std::string RawClient::read_some(std::size_t n) {
  std::string out(n, '\0');
  const ssize_t got = ::recv(fd_, out.data(), n, 0);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

bool RawClient::read_exact(std::size_t n, std::string& out) {
  while (out.size() < n) {
    std::string more = read_some(n - out.size());
    if (more.empty()) return false;
    out += more;
  }
  return true;
}

int connect_from(const std::string& source, std::uint16_t port, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  timeval tv{0, 200'000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string send_and_read(std::uint16_t port, std::string_view request) {
  RawClient c(port);
  if (!c.connected() || !c.send(request)) return "(no connection)";
  return c.read_all();
}

std::string get_request(std::string_view target, std::string_view extra_headers) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(extra_headers) + "\r\n";
}

HttpAnswer beast_get(std::uint16_t port, const std::string& target,
                     const std::string& authorization) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return {};
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1");
  if (!authorization.empty()) request.set(http::field::authorization, authorization);
  http::write(socket, request, ec);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, ec);
  if (ec && ec != http::error::end_of_stream) return {};
  return {static_cast<int>(response.result_int()), response.body()};
}

std::string curl(std::uint16_t port, const std::string& path, const std::string& header) {
  std::string command = "curl -s -i --max-time 20 ";
  if (!header.empty()) command += "-H '" + header + "' ";
  command += "'http://127.0.0.1:" + std::to_string(port) + path + "'";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

WsClient::WsClient(std::uint16_t port, std::string_view target, const std::string& source)
    : client_(port, 10s, source) {
  if (!client_.connected()) return;
  client_.send("GET " + std::string(target) +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos) {
    std::string more = client_.read_some(4096);
    if (more.empty()) break;
    got += more;
  }
  const auto end = got.find("\r\n\r\n");
  answer_ = got.substr(0, end);
  if (end != std::string::npos) pending_ = got.substr(end + 4);
  open_ = answer_.rfind("HTTP/1.1 101", 0) == 0;
}

bool WsClient::send_frame(int opcode, std::string_view payload,
                          std::optional<std::uint64_t> declared_length) {
  const std::uint64_t length = declared_length.value_or(payload.size());
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  if (length < 126) {
    frame += static_cast<char>(0x80 | length);
  } else if (length <= 0xffff) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((length >> shift) & 0xff);
  }
  const std::array<char, 4> mask{'\x12', '\x34', '\x56', '\x78'};
  frame.append(mask.data(), mask.size());
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return client_.send(frame);
}

WsClient::Frame WsClient::read_frame() {
  auto need = [&](std::size_t n) {
    return pending_.size() >= n || client_.read_exact(n, pending_);
  };
  if (!need(2)) return {};
  const int opcode = pending_[0] & 0x0f;
  std::uint64_t length = static_cast<unsigned char>(pending_[1]) & 0x7f;
  std::size_t head = 2;
  if (length >= 126) {
    const std::size_t extra = length == 126 ? 2 : 8;
    if (!need(2 + extra)) return {};
    length = 0;
    for (std::size_t i = 0; i < extra; ++i)
      length = (length << 8) | static_cast<unsigned char>(pending_[2 + i]);
    head += extra;
  }
  if (!need(head + length)) return {};
  Frame f{opcode, pending_.substr(head, length)};
  pending_.erase(0, head + length);
  return f;
}

std::optional<std::string> WsClient::read_text() {
  for (;;) {
    Frame f = read_frame();
    if (f.opcode == 0x1) return f.payload;
    if (f.opcode != 0xA) return std::nullopt;
  }
}

bool WsClient::ends_without_text() {
  for (;;) {
    Frame f = read_frame();
    if (f.opcode == 0x1) return false;
    if (f.opcode == 0x8) return true;
    if (f.opcode == -1) {
      // A time-out is no end: tell it from a closed connection.
      char byte;
      const ssize_t n = ::recv(client_.fd(), &byte, 1, MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
}

}  // namespace vorda::p2p::test
