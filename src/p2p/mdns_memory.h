#pragma once
// A responder in memory, for tests: it keeps what was registered, hands out browse queues the
// test feeds, and fails an operation on request.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "p2p/mdns_responder.h"

namespace vorda::p2p {

// What every responder made by one maker shares with the test.
struct MemoryMdns {
  std::mutex mutex;
  std::optional<std::string> fail_create, fail_register, fail_browse;
  std::vector<ServiceDescription> registered;
  std::vector<std::shared_ptr<BrowseQueue>> queues;  // in browse order
  int running = 0;                                   // made and not shut down

  // Feeds the newest browse queue.
  void deliver(BrowseEvent event);
  ResponderMaker maker();
};

}  // namespace vorda::p2p
