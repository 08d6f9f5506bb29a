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
    if (key.size() + 1 + value.size() > 255)
      return err(fmt::format("property {} longer than 255 bytes", key));
  }
  return ServiceDescription{std::move(type), std::move(instance), std::move(host), port,
                            std::move(properties)};
}

void BrowseQueue::push(BrowseEvent event) {
  {
    std::lock_guard l(mutex_);
    if (closed_) return;
    auto same = std::find_if(pending_.begin(), pending_.end(),
                             [&](const BrowseEvent& e) { return e.full_name == event.full_name; });
    if (same != pending_.end()) {
      *same = std::move(event);
    } else {
      if (pending_.size() >= capacity_) pending_.pop_front();
      pending_.push_back(std::move(event));
    }
  }
  ready_.notify_one();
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
  if (pending_.empty()) return err("receiving on a closed channel");
  auto event = std::move(pending_.front());
  pending_.pop_front();
  return event;
}

}  // namespace vorda::p2p
