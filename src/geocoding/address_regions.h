#pragma once
// The address databases in the data root's folder `address-data`.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace vorda::geocoding {

inline constexpr const char* kAddressDataFolder = "address-data";

// new_york_addresses -> "NY"; the empty text for anything but a US state or DC.
std::string us_state_code(std::string_view stem);

// new_york_addresses -> "New York".
std::string address_region_name(std::string_view id);

// The AddressRegion records of `folder` in listing order; empty when it cannot be read.
// `loaded` holds the ids with an open database.
json::OrderedJson list_address_regions(const std::filesystem::path& folder,
                                       const std::vector<std::string>& loaded);

}  // namespace vorda::geocoding
