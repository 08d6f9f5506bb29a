#pragma once
// The fixture town's routing tiles, built once per test run (a CTest fixture runs the build
// script; a test program started by hand builds them on first use).

#include <filesystem>

namespace vorda::routing::testing {

// A data root whose routing-tiles folder holds the town's tiles. Do not change it.
const std::filesystem::path& town_data_root();

// A fresh copy of that data root below `folder`.
std::filesystem::path copy_town_data_root(const std::filesystem::path& folder);

// Places of the town.
struct Point {
  double lat, lon;
};
inline constexpr Point kSouthWest{50.0, 10.0};      // Elm Street at Church Lane
inline constexpr Point kTownCentre{50.01, 10.018};  // Cedar Street
inline constexpr Point kVillage{50.01, 10.124};     // over the toll motorway
inline constexpr Point kIsland{50.048, 10.005};     // over the ferry
inline constexpr Point kOutside{10.0, 10.0};        // far from every tile

}  // namespace vorda::routing::testing
