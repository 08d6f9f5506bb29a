#pragma once
// The routing commands: init_routing, is_routing_ready, shutdown_routing, get_route and
// get_available_routing_regions. Bodies run as tasks on the runtime's blocking pool, except
// is_routing_ready and shutdown_routing, which the dispatcher runs within its call.

#include <span>

#include "commands/command.h"
#include "support/texts.h"

namespace vorda::routing {

inline constexpr const char* kTilesFolder = "routing-tiles";
inline constexpr const char* kNotInitialized =
    "Routing engine not initialized. Call init_routing first.";
inline constexpr const char* kPoisoned = texts::kPoisonedLock;

// Their rows, in the table's order.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::routing
