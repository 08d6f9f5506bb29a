#pragma once
// What the sharing server grants one peer: time limits, sizes and connection caps. It faces every
// host on the local network, so nothing a peer sends may hold a connection or memory unbounded.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorda::p2p {

struct ServerLimits {
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  std::chrono::milliseconds auth_timeout{10'000};
  std::chrono::milliseconds idle_timeout{120'000};
  std::chrono::milliseconds accept_backoff{100};
  std::size_t max_head_bytes = 8 * 1024;
  // Until a peer proves a session key, a transfer message is held to a few KiB: an `auth`
  // message is a few hundred bytes, and every host on the network may open sessions without a
  // key, so a full-size message from each would put their sum in this process's memory.
  std::size_t max_unauthenticated_message_bytes = 4 * 1024;
  std::size_t max_message_bytes = 8 * 1024 * 1024;
  std::size_t max_connections = 64;
  std::size_t max_connections_per_peer = 8;
};

// Open connections, in total and per peer address. A slot is held for a connection's whole life.
class ConnectionTally : public std::enable_shared_from_this<ConnectionTally> {
 public:
  class Slot {
   public:
    Slot(std::shared_ptr<ConnectionTally> tally, std::string peer)
        : tally_(std::move(tally)), peer_(std::move(peer)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { tally_->release(peer_); }

   private:
    std::shared_ptr<ConnectionTally> tally_;
    std::string peer_;
  };

  // A slot for one more connection from `peer`, or null when a cap is reached.
  std::unique_ptr<Slot> try_take(const std::string& peer, const ServerLimits& limits);
  std::size_t open() const;

 private:
  void release(const std::string& peer);

  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<std::string, std::size_t> per_peer_;
};

}  // namespace vorda::p2p
