#pragma once
// From the RouteRequest argument to the text the engine is asked to parse, and the one change
// made to the parsed options before the route runs.

#include <string>
#include <string_view>

#include "routing/engine.h"
#include "support/json.h"

namespace vorda::routing {

// The engine costing for a travel mode name: full Unicode lower-casing, then the table;
// unknown names (and the empty one) become "auto".
std::string engine_costing(std::string_view name);

// `request` is the record as the dispatcher reads it (every field present, absent optionals
// null, waypoints as {lat, lon} objects). Compact, keys in ascending byte order.
std::string engine_request_text(const json::Json& request);

// An `ignore_closures` of false in any costing's options becomes unset; true and unset stay.
void unset_false_ignore_closures(EngineOptions& options);

}  // namespace vorda::routing
