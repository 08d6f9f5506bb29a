/*
 * Plays the daemon's part by turning test calls into reports to a ServiceTracker. A responder's
 * browse makes a queue and a Browse whose tracker is bound to it; announce, resolve and withdraw
 * then report to that tracker and pump it, while deliver bypasses it. Calls into the tracker are
 * made with the MemoryMdns mutex held, so the start and stop callbacks made from within them must
 * not lock it again.
 */
#include "p2p/mdns_memory.h"

#include <algorithm>
#include <thread>

namespace vorda::p2p {

struct MemoryMdns::Browse : ServiceTracker::Resolver {
  explicit Browse(std::shared_ptr<BrowseQueue> q) : queue(std::move(q)) {
    tracker.set_queue(queue);
  }

  std::optional<std::string> start(const SightingKey& key, const ServiceName&) override {
    // Returning nullopt reports that the resolution began. It then stays in this list until the
    // test resolves it or the tracker stops it.
    running.push_back(key.service);
    return std::nullopt;
  }
  // The service name alone identifies an entry, because key() gives every instance the same
  // interface and protocol. Stopping a name that is not running changes nothing.
  void stop(const SightingKey& key) override { std::erase(running, key.service); }

  static SightingKey key(const std::string& instance) {
    return {instance + "." + std::string(kServiceType), 1, 0};
  }

  std::shared_ptr<BrowseQueue> queue;
  ServiceTracker tracker{*this};
  std::vector<std::string> running;  // full names
};

namespace {

class MemoryResponder : public MdnsResponder {
 public:
  explicit MemoryResponder(std::shared_ptr<MemoryMdns> mdns) : mdns_(std::move(mdns)) {}
  ~MemoryResponder() override { shutdown(); }

  Status register_service(const ServiceDescription& service) override {
    std::lock_guard l(mdns_->mutex);
    if (mdns_->fail_register) return err(*mdns_->fail_register);
    mdns_->registered.push_back(service);
    return {};
  }

  Result<std::shared_ptr<BrowseQueue>> browse(const std::string&) override {
    std::lock_guard l(mdns_->mutex);
    if (mdns_->fail_browse) return err(*mdns_->fail_browse);
    queue_ = std::make_shared<BrowseQueue>();
    mdns_->queues.push_back(queue_);
    // A second browse replaces the tracker, so later announcements reach only the new queue; older
    // queues stay in the list, still open.
    mdns_->browse = std::make_shared<MemoryMdns::Browse>(queue_);
    return queue_;
  }

  // May run twice, once by an explicit call and again from the destructor; running_ makes the
  // second call return before the shared count is lowered again. Closing the queue ends the wait
  // of whoever receives from it.
  void shutdown() override {
    std::lock_guard l(mdns_->mutex);
    if (!running_) return;
    running_ = false;
    --mdns_->running;
    if (queue_) queue_->close();
  }

 private:
  std::shared_ptr<MemoryMdns> mdns_;
  std::shared_ptr<BrowseQueue> queue_;
  bool running_ = true;
};

}  // namespace

void MemoryMdns::deliver(BrowseEvent event) {
  // The shared pointer keeps the queue alive after the lock is released, so the push takes the
  // queue's own mutex without holding this one.
  std::shared_ptr<BrowseQueue> queue;
  {
    std::lock_guard l(mutex);
    if (queues.empty()) return;
    queue = queues.back();
  }
  queue->push(std::move(event));
}

void MemoryMdns::announce(const std::string& instance) {
  std::lock_guard l(mutex);
  if (!browse) return;
  const auto key = Browse::key(instance);
  browse->tracker.appeared(key, {instance, "_vadarurer._tcp", "local"});
  browse->tracker.pump();
}

bool MemoryMdns::resolve(const std::string& instance, Resolution resolution) {
  std::lock_guard l(mutex);
  if (!browse) return false;
  const auto key = Browse::key(instance);
  if (std::find(browse->running.begin(), browse->running.end(), key.service) ==
      browse->running.end())
    return false;
  // The finished resolution leaves the running list before the tracker hears of it. Stopping it
  // afterwards could erase an entry that the tracker had just started again for the same name.
  browse->stop(key);
  browse->tracker.resolved(key, std::move(resolution));
  browse->tracker.pump();
  return true;
}

void MemoryMdns::withdraw(const std::string& instance) {
  std::lock_guard l(mutex);
  if (!browse) return;
  browse->tracker.vanished(Browse::key(instance));
  browse->tracker.pump();
}

std::vector<std::string> MemoryMdns::resolving() {
  std::lock_guard l(mutex);
  std::vector<std::string> out;
  if (!browse) return out;
  // Cuts at the first dot, so "vadarurer-1._vadarurer._tcp.local." gives "vadarurer-1"; this
  // relies on instance names without dots.
  for (const auto& name : browse->running) out.push_back(name.substr(0, name.find('.')));
  return out;
}

std::size_t MemoryMdns::held() {
  std::lock_guard l(mutex);
  return browse ? browse->tracker.held() : 0;
}

bool MemoryMdns::settle() {
  // At most 600 rounds with 5 ms of sleep each, so about 3 seconds. The lock is taken anew in each
  // round, which lets other threads use this object during the sleep.
  for (int idle = 0; idle < 600; ++idle) {
    {
      std::lock_guard l(mutex);
      if (!browse) return true;
      const auto again = browse->tracker.pump();
      // A next pump due in more than 5 ms counts as settled, as does none at all; only shorter
      // waits are retried.
      if (!again || *again > std::chrono::milliseconds(5)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

ResponderMaker MemoryMdns::maker() {
  return [this]() -> Result<std::unique_ptr<MdnsResponder>> {
    std::lock_guard l(mutex);
    if (fail_create) return err(*fail_create);
    // Counted only once creation can no longer be refused, so that each increment is matched by
    // the one decrement in shutdown.
    ++running;
    // Test-owned: the MemoryMdns outlives the core it serves.
    return std::unique_ptr<MdnsResponder>(
        new MemoryResponder(std::shared_ptr<MemoryMdns>(this, [](MemoryMdns*) {})));
  };
}

}  // namespace vorda::p2p
