#pragma once
// From the RouteRequest argument to the text the engine is asked to parse, with the one change
// made to its options before the route runs.

#include <string>
#include <string_view>

#include "support/json.h"

namespace vorda::routing {

// The engine costing for a travel mode name: full Unicode lower-casing, then the table;
// unknown names (and the empty one) become "auto".
std::string engine_costing(std::string_view name);

// The engine request for `request`, the record as the dispatcher reads it (every field present,
// absent optionals null, waypoints as {lat, lon} objects).
json::Json engine_request(const json::Json& request);

// An `ignore_closures` of false in any costing's options of an engine request becomes unset;
// true and unset stay.
void unset_false_ignore_closures(json::Json& engine_request);

// The engine request with that adjustment, as text: compact, keys in ascending byte order.
std::string engine_request_text(const json::Json& request);

}  // namespace vorda::routing
