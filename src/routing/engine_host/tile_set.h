#pragma once
// Where an engine configuration keeps its tiles.

#include <nlohmann/json.hpp>
#include <string>

namespace vorda::engine_host {

// The `mjolnir` section's tile folder and tile extract (a single file that holds them all); each
// is empty when the configuration names none.
struct TileSet {
  std::string dir;
  std::string extract;
};

TileSet tile_set(const nlohmann::json& config);

}  // namespace vorda::engine_host
