/*
 * Picks the two tile paths out of the configuration; a missing section, a missing key or a value
 * that is not text gives an empty path.
 */
#include "routing/engine_host/tile_set.h"

namespace vorda::engine_host {

TileSet tile_set(const nlohmann::json& config) {
  auto text = [&](const char* key) -> std::string {
    auto mjolnir = config.find("mjolnir");
    if (mjolnir == config.end() || !mjolnir->is_object()) return {};
    auto value = mjolnir->find(key);
    return value != mjolnir->end() && value->is_string() ? value->get<std::string>() : "";
  };
  return {text("tile_dir"), text("tile_extract")};
}

}  // namespace vorda::engine_host
