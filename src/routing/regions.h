#pragma once
// The routing regions in the tile folder: tile archives (*.tar) and unpacked region folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/unicode.h"

namespace vorda::routing {

using unicode::title_case_words;

// usa_new_york -> "New York, USA"; germany_valhalla_tiles -> "Germany".
std::string routing_region_display_name(std::string_view id);

// The RoutingRegion records of a tile folder in listing order; empty when it cannot be read.
// `loaded` holds the ids the engine has loaded.
json::OrderedJson list_routing_regions(const std::filesystem::path& tiles,
                                       const std::vector<std::string>& loaded);

}  // namespace vorda::routing
