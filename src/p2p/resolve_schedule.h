#pragma once
// When each sighting of an mDNS service may ask the daemon to resolve it. A burst of hundreds of
// announcements resolved all at once makes the daemon time out on many of them, so only a few
// resolutions run at a time, the rest wait in announcement order, and a failed one is tried
// again after a growing pause, a bounded number of times, while it is still announced.

#include <chrono>
#include <compare>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorda::p2p {

struct SightingKey {
  std::string service;  // full service name
  int interface = 0;
  int protocol = 0;
  auto operator<=>(const SightingKey&) const = default;
};

struct ResolveLimits {
  // A burst of 200 on one link resolves about as fast as with no bound at all (16 made it half
  // as slow again), while the daemon, which also counts every resolver against the client's
  // object limit, never sees hundreds of resolutions start at once.
  std::size_t in_flight = 32;
  // The first try and three more: a daemon that timed out under a burst answers once it eases.
  int attempts = 4;
  // Doubled after every failure: 0.5, 1 and 2 s.
  std::chrono::milliseconds first_pause{500};
};

class ResolveSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ResolveSchedule(ResolveLimits limits = {}) : limits_(limits) {}

  // A new sighting waits for a slot; one already known is left as it is.
  void announced(const SightingKey& key);
  // The sighting is gone: its slot or its pending retry goes with it.
  void withdrawn(const SightingKey& key);
  void found(const SightingKey& key);
  // The attempt's slot is freed; true when another attempt is scheduled, false when the
  // attempts are used up (or the sighting was not resolving).
  bool failed(const SightingKey& key, Clock::time_point now);
  // The sightings to resolve now; each takes a slot until found, failed or withdrawn.
  std::vector<SightingKey> due(Clock::time_point now);
  // The earliest pending retry, when there is one.
  std::optional<Clock::time_point> next_retry() const;

 private:
  enum class State { Waiting, Resolving, Paused };
  struct Entry {
    State state = State::Waiting;
    int attempts = 0;
    Clock::time_point retry_at{};
  };
  void release(std::map<SightingKey, Entry>::iterator it);

  ResolveLimits limits_;
  std::map<SightingKey, Entry> entries_;  // sightings not yet resolved
  std::deque<SightingKey> waiting_;       // in the order they became ready
  std::size_t resolving_ = 0;
};

}  // namespace vorda::p2p
