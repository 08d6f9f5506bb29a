/*
 * Keeps each unresolved sighting in one of three states: waiting for a slot, resolving, or paused
 * after a failure. due() moves sightings whose pause is over into the queue and then fills free
 * slots from its front; found(), failed() and withdrawn() give the slots back. Between calls
 * resolving_ equals the number of Resolving entries, and waiting_ holds the key of every Waiting
 * entry once.
 */
#include "p2p/resolve_schedule.h"

#include <algorithm>

namespace vorda::p2p {

void ResolveSchedule::announced(const SightingKey& key) {
  if (!entries_.emplace(key, Entry{}).second) return;
  waiting_.push_back(key);
}

void ResolveSchedule::release(std::map<SightingKey, Entry>::iterator it) {
  if (it->second.state == State::Resolving) --resolving_;
  // The key in it->first is still needed here, so the entry itself goes last.
  if (it->second.state == State::Waiting) std::erase(waiting_, it->first);
  entries_.erase(it);
}

void ResolveSchedule::withdrawn(const SightingKey& key) {
  if (auto it = entries_.find(key); it != entries_.end()) release(it);
}

void ResolveSchedule::found(const SightingKey& key) { withdrawn(key); }

bool ResolveSchedule::failed(const SightingKey& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.state != State::Resolving) return false;
  auto& entry = it->second;
  if (entry.attempts >= limits_.attempts) {
    release(it);
    return false;
  }
  --resolving_;
  entry.state = State::Paused;
  // due() has already counted this attempt, so the shift is never negative: after the third
  // attempt the pause is 500 ms * (1 << 2) = 2 s.
  entry.retry_at = now + limits_.first_pause * (1 << (entry.attempts - 1));
  return true;
}

std::vector<SightingKey> ResolveSchedule::due(Clock::time_point now) {
  std::vector<std::pair<Clock::time_point, SightingKey>> ready;
  for (auto& [key, entry] : entries_)
    if (entry.state == State::Paused && entry.retry_at <= now)
      ready.emplace_back(entry.retry_at, key);
  // Orders by retry time, then by key; these join behind the sightings already waiting.
  std::sort(ready.begin(), ready.end());
  for (auto& [at, key] : ready) {
    entries_[key].state = State::Waiting;
    waiting_.push_back(std::move(key));
  }
  std::vector<SightingKey> start;
  while (resolving_ < limits_.in_flight && !waiting_.empty()) {
    auto& entry = entries_[waiting_.front()];
    entry.state = State::Resolving;
    ++entry.attempts;
    ++resolving_;
    start.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  return start;
}

std::optional<ResolveSchedule::Clock::time_point> ResolveSchedule::next_retry() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, entry] : entries_)
    if (entry.state == State::Paused && (!next || entry.retry_at < *next)) next = entry.retry_at;
  return next;
}

}  // namespace vorda::p2p
