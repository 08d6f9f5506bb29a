#pragma once
// Which routing regions the engine actually serves. The engine reads the tiles that lie
// unpacked in the tile folder itself; a region archive counts as loaded when every graph tile
// it holds lies there unpacked, with the same size. Region folders are never read by the engine.

#include <filesystem>
#include <string>
#include <vector>

#include "support/archives.h"

namespace vorda::routing {

// `caps` is lowered only by tests.
std::vector<std::string> regions_served_by(const std::filesystem::path& tiles,
                                           archives::Caps caps = archives::kRegionCaps);

}  // namespace vorda::routing
