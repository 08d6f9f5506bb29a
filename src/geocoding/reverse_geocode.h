#pragma once
// The nearest stored address to a point, over every loaded address database.

#include "geocoding/geocoding_state.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::geocoding {

inline constexpr double kReverseGeocodeBoxDeg = 0.01;
inline constexpr double kMetersPerDegree = 111000.0;
inline constexpr const char* kNoDatabasesLoaded = "No geocoding databases loaded.";
inline constexpr const char* kNoAddressNear = "No address found near coordinates";

Result<json::OrderedJson> nearest_address(GeocodingState& state, double lat, double lon);

}  // namespace vorda::geocoding
