#pragma once
// The built-in engine configuration (VALHALLA_CONFIG_TEMPLATE): fixed JSON text with one
// variable part, the tile folder, inserted as given (no escaping).

#include <string>
#include <string_view>

#include "support/json.h"

namespace vorda::routing {

extern const std::string_view kConfigHead;  // up to and including the tile folder's opening quote
extern const std::string_view kConfigTail;  // from its closing quote to the end

std::string engine_config_text(std::string_view tile_dir);

// The engine reads a `service_limits` section for every costing it is asked to use and crashes
// on one that is missing. The configuration has sections for auto, bicycle and pedestrian only,
// so the costings that route requests can also name take auto's limits, which are the engine's
// own defaults for them. Sections that are present stay as they are.
void add_missing_service_limits(json::Json& tree);

}  // namespace vorda::routing
