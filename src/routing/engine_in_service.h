#pragma once
// Which engine is in service, kept beside RoutingState's `actor` lock so that the commands that
// run on the main thread (is_routing_ready, shutdown_routing) never wait for a route, which holds
// `actor` for as long as the engine takes. Its own lock is held only to copy or swap a pointer.
//
// An engine is put in service while `actor` is held, right after it went into the slot; it leaves
// service when shutdown_routing withdraws it or when a route finds it broken. An actor in the slot
// that is no longer in service has been stopped and only waits to be destroyed.

#include <memory>
#include <mutex>

#include "routing/process_stop.h"

namespace vorda::routing {

class EngineInService {
 public:
  void publish(std::shared_ptr<const ProcessStop> engine);
  // Takes the engine out of service and gives it, null when none was in service.
  std::shared_ptr<const ProcessStop> withdraw();
  // Takes `engine` out of service if it is the one in service.
  void withdraw_if(const ProcessStop* engine);

  bool ready() const;
  bool serves(const ProcessStop* engine) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ProcessStop> engine_;
};

}  // namespace vorda::routing
