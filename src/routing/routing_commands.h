#pragma once
// The routing commands: init_routing, is_routing_ready, shutdown_routing, get_route and
// get_available_routing_regions. Bodies run on runtime workers, except is_routing_ready and
// shutdown_routing, which the dispatcher runs within its call.

#include "shell/command.h"
#include "support/texts.h"

namespace vorda::routing {

inline constexpr const char* kTilesFolder = "routing-tiles";
inline constexpr const char* kNotInitialized =
    "Routing engine not initialized. Call init_routing first.";
inline constexpr const char* kPoisoned = texts::kPoisonedLock;

void bind(commands::Binder& binder);

}  // namespace vorda::routing
