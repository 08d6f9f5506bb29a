#pragma once
// The baselines the sharing server is measured beside, each on its own io threads: a minimal
// Beast HTTP server, a plain socket writer, and a Beast WebSocket echo server.

#include <cstdint>
#include <memory>
#include <string>

namespace vorda::p2p::bench {

class Baseline {
 public:
  virtual ~Baseline() = default;
  virtual std::uint16_t port() const = 0;
};

// Answers every request with `response` and closes, as our /health does.
std::unique_ptr<Baseline> minimal_beast_http(std::string response);
// Reads a request head, writes `response` with plain send() calls, closes.
std::unique_ptr<Baseline> plain_socket_writer(std::string response);
// Echoes every WebSocket message.
std::unique_ptr<Baseline> beast_ws_echo();

}  // namespace vorda::p2p::bench
