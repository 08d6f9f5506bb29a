#include "p2p/server_limits.h"

namespace vorda::p2p {

std::unique_ptr<ConnectionTally::Slot> ConnectionTally::try_take(const std::string& peer,
                                                                 const ServerLimits& limits) {
  {
    std::lock_guard lock(mutex_);
    auto& from_peer = per_peer_[peer];
    if (total_ >= limits.max_connections || from_peer >= limits.max_connections_per_peer) {
      if (from_peer == 0) per_peer_.erase(peer);
      return nullptr;
    }
    ++total_;
    ++from_peer;
  }
  return std::make_unique<Slot>(shared_from_this(), peer);
}

std::size_t ConnectionTally::open() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void ConnectionTally::release(const std::string& peer) {
  std::lock_guard lock(mutex_);
  --total_;
  auto it = per_peer_.find(peer);
  if (it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
}

}  // namespace vorda::p2p
