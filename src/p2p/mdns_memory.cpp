#include "p2p/mdns_memory.h"

namespace vorda::p2p {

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
    return queue_;
  }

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
  std::shared_ptr<BrowseQueue> queue;
  {
    std::lock_guard l(mutex);
    if (queues.empty()) return;
    queue = queues.back();
  }
  queue->push(std::move(event));
}

ResponderMaker MemoryMdns::maker() {
  return [this]() -> Result<std::unique_ptr<MdnsResponder>> {
    std::lock_guard l(mutex);
    if (fail_create) return err(*fail_create);
    ++running;
    // Test-owned: the MemoryMdns outlives the core it serves.
    return std::unique_ptr<MdnsResponder>(
        new MemoryResponder(std::shared_ptr<MemoryMdns>(this, [](MemoryMdns*) {})));
  };
}

}  // namespace vorda::p2p
