#pragma once
// Substring search over the loaded address databases.

#include <cstdint>
#include <optional>
#include <string>

#include "geocoding/geocoding_state.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::geocoding {

inline constexpr std::uint32_t kDefaultGeocodeLimit = 10;
inline constexpr const char* kNoDatabasesForSearch =
    "No geocoding databases loaded. Please download address data first.";

// The rows whose address, city or ZIP code contains `query`, region by region (all loaded
// regions in load order unless `region_id` names one), at most `limit` of them.
Result<json::OrderedJson> search_addresses(GeocodingState& state, const std::string& query,
                                           const std::optional<std::string>& region_id,
                                           std::uint32_t limit);

}  // namespace vorda::geocoding
