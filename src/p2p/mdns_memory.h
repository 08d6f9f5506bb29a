#pragma once
// A responder in memory, for tests: it keeps what was registered, hands out browse queues, and
// fails an operation on request. A test feeds the newest browse in one of two ways: events
// straight into its queue, or a daemon's reports (a service announced, resolved, withdrawn)
// through the same ServiceTracker that the Avahi backend drives.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "p2p/mdns_responder.h"
#include "p2p/service_tracker.h"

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

  // As a daemon reports to the newest browse, for the service "<instance>._vadarurer._tcp.local."
  // on one link. `resolve` answers false when no resolution of it is running (it was never
  // announced, is waiting for a slot, or is no longer followed).
  void announce(const std::string& instance);
  bool resolve(const std::string& instance, Resolution resolution);
  void withdraw(const std::string& instance);
  // The instances whose resolution is running, in the order they started.
  std::vector<std::string> resolving();
  std::size_t held();
  // Offers the events that wait for room until none waits, as the poll's timer would; false when
  // some still wait after a few seconds.
  bool settle();

  ResponderMaker maker();

  struct Browse;
  std::shared_ptr<Browse> browse;  // the newest
};

}  // namespace vorda::p2p
