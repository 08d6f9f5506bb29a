#pragma once
// The routing engine and what the routing commands share. Two separate locks; no command holds
// both at once. `get_route` holds `actor` for a whole route, so routes run one at a time; the
// commands of the main thread read and withdraw the engine through `in_service` instead.

#include <memory>
#include <string>
#include <vector>

#include "routing/engine.h"
#include "routing/engine_in_service.h"
#include "support/poison_lock.h"

namespace vorda::routing {

struct RoutingState {
  // Ids of the routing regions whose tiles the loaded engine serves.
  PoisonLock<std::vector<std::string>> loaded_regions;
  PoisonLock<std::unique_ptr<EngineActor>> actor;
  EngineInService in_service;
};

}  // namespace vorda::routing
