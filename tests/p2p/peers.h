#pragma once
// Peers of the sharing server for the tests, all on loopback inside the test's own network
// namespace: a raw TCP client for exact bytes, a Beast HTTP client, curl, and a small WebSocket
// client of our own that can also send what a well-behaved client never would.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::p2p::test {

using namespace std::chrono_literals;

// A TCP connection to 127.0.0.1 with a receive time limit, from `source` when one is given (any
// address of 127.0.0.0/8 is local, so a test can play many hosts).
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, std::chrono::milliseconds timeout = 10s,
                     const std::string& source = {});
  ~RawClient();
  RawClient(const RawClient&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Everything until the server closes (or the time limit passes: then `closed` is false).
  std::string read_all(bool* closed = nullptr);
  // Up to `n` bytes, waiting at most the time limit; empty on close or time-out.
  std::string read_some(std::size_t n = 65536);
  // Blocks until exactly `n` bytes arrived; false on close or time-out.
  bool read_exact(std::size_t n, std::string& out);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A socket from `source` (an address of 127.0.0.0/8) to 127.0.0.1:`port`, or -1. Connecting
// waits at most a moment, so a full accept queue cannot stall the caller. A `receive_buffer`
// is set before connecting, where it decides the window the server sees.
int connect_from(const std::string& source, std::uint16_t port, int receive_buffer = 0);

// One request, the whole answer as bytes.
std::string send_and_read(std::uint16_t port, std::string_view request);
std::string get_request(std::string_view target, std::string_view extra_headers = {});

struct HttpAnswer {
  int status = 0;
  std::string body;
};
// GET through Beast's HTTP client.
HttpAnswer beast_get(std::uint16_t port, const std::string& target,
                     const std::string& authorization = {});

// curl's -i output (head and body) for one URL on the port.
std::string curl(std::uint16_t port, const std::string& path, const std::string& header = {});

// A WebSocket client over RawClient: client frames are masked as the protocol wants.
class WsClient {
 public:
  struct Frame {
    int opcode = -1;  // -1: the connection closed (or timed out) before a frame came
    std::string payload;
  };
  explicit WsClient(std::uint16_t port, std::string_view target = "/transfer",
                    const std::string& source = {});
  bool open() const { return open_; }
  const std::string& handshake_answer() const { return answer_; }
  bool send_text(std::string_view text) { return send_frame(0x1, text); }
  bool send_frame(int opcode, std::string_view payload,
                  std::optional<std::uint64_t> declared_length = std::nullopt);
  Frame read_frame();
  // The next text frame, skipping pongs; empty when none comes.
  std::optional<std::string> read_text();
  // True when the server ends the connection (a close frame or end of stream) before any text.
  bool ends_without_text();
  RawClient& raw() { return client_; }

 private:
  RawClient client_;
  std::string answer_;
  std::string pending_;
  bool open_ = false;
};

}  // namespace vorda::p2p::test
