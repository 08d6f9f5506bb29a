#pragma once
// Which engine is in service, kept beside RoutingState's `actor` lock so that the commands that
// run on the main thread (is_routing_ready, shutdown_routing) never wait for a route, which holds
// `actor` for as long as the engine takes. Its own lock is held only to copy or swap a pointer.
//
// An engine is put in service while `actor` is held, right after it went into the slot; it leaves
// service when shutdown_routing withdraws it or when a route finds it broken. An actor in the slot
// that is no longer in service has been shut down: no route starts on it any more, and it is
// destroyed once the route that holds it, if any, has ended.

#include <memory>
#include <mutex>

#include "routing/engine.h"

namespace vorda::routing {

class EngineInService {
 public:
  void publish(std::shared_ptr<const EngineTag> engine);
  // Takes the engine out of service and gives it, null when none was in service.
  std::shared_ptr<const EngineTag> withdraw();
  // Takes `engine` out of service if it is the one in service.
  void withdraw_if(const EngineTag* engine);

  bool ready() const;
  bool serves(const EngineTag* engine) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const EngineTag> engine_;
};

}  // namespace vorda::routing
