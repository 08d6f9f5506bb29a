/*
 * Checks service records before they are advertised, and carries browse events from a responder to
 * its receiver through a bounded queue. A sender either pushes, which drops the oldest event when
 * there is no room, or offers a backlog, which keeps what does not fit. Closing refuses new events
 * but leaves the pending ones to be received.
 */
#include "p2p/mdns_responder.h"

#include <fmt/format.h>

namespace vorda::p2p {

Result<ServiceDescription> describe_service(
    std::string type, std::string instance, std::string host, std::uint16_t port,
    std::vector<std::pair<std::string, std::string>> properties) {
  // DNS limits: a label of 63 bytes, a TXT string of 255.
  if (instance.empty() || instance.size() > 63)
    return err(fmt::format("instance name of {} bytes (1 to 63 allowed)", instance.size()));
  for (const auto& [key, value] : properties) {
    if (key.empty() || key.find('=') != std::string::npos)
      return err(fmt::format("invalid property key {:?}", key));
    // The extra byte is the '=' between key and value: with the 8-byte key "deviceId", a value of
    // 246 bytes just fits, as 8 + 1 + 246 = 255.
    if (key.size() + 1 + value.size() > 255)
      return err(fmt::format("property {} longer than 255 bytes", key));
  }
  return ServiceDescription{std::move(type), std::move(instance), std::move(host), port,
                            std::move(properties)};
}

void coalesce(std::deque<BrowseEvent>& events, BrowseEvent event) {
  auto same = std::find_if(events.begin(), events.end(),
                           [&](const BrowseEvent& e) { return e.full_name == event.full_name; });
  // The newer event takes over the older one's position, so a Resolved followed by a Removed of
  // the same name leaves just the Removed, without losing its turn.
  if (same != events.end())
    *same = std::move(event);
  else
    events.push_back(std::move(event));
}

void BrowseQueue::push(BrowseEvent event) {
  {
    std::lock_guard l(mutex_);
    if (closed_) return;
    coalesce(pending_, std::move(event));
    // One push adds at most one entry, so a single pop restores the bound.
    if (pending_.size() > capacity_) pending_.pop_front();
  }
  ready_.notify_one();
}

void BrowseQueue::offer(std::deque<BrowseEvent>& backlog) {
  bool moved = false;
  {
    std::lock_guard l(mutex_);
    if (closed_) return;
    while (!backlog.empty()) {
      const auto& name = backlog.front().full_name;
      const bool pending = std::any_of(pending_.begin(), pending_.end(),
                                       [&](const BrowseEvent& e) { return e.full_name == name; });
      // A full queue still takes an event whose name is pending, since replacing it adds no entry.
      // The first event that does not fit ends the loop, which keeps the backlog in order.
      if (!pending && pending_.size() >= capacity_) break;
      coalesce(pending_, std::move(backlog.front()));
      backlog.pop_front();
      moved = true;
    }
  }
  if (moved) ready_.notify_one();
}

void BrowseQueue::close() {
  {
    std::lock_guard l(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

Result<BrowseEvent> BrowseQueue::receive_for(std::chrono::milliseconds limit, bool* timed_out) {
  std::unique_lock l(mutex_);
  *timed_out = !ready_.wait_for(l, limit, [&] { return closed_ || !pending_.empty(); });
  if (*timed_out) return err("timed out");
  // Reached only when closed, because the wait ended with nothing pending. Testing for events
  // rather than for closed_ lets those queued before the close still come out.
  if (pending_.empty()) return err("receiving on a closed channel");
  auto event = std::move(pending_.front());
  pending_.pop_front();
  return event;
}

}  // namespace vorda::p2p
