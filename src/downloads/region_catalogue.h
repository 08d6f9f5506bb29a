#pragma once
// The catalogue of downloadable regions, fetched anew from the web service on every call.

#include <cstddef>

#include "shell/app.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::downloads {

inline constexpr const char* kCataloguePath = "/api/v1/desktop/downloads";
// The most of the catalogue's body that is read (after decoding); a larger one is refused.
inline constexpr std::size_t kCatalogueBodyLimit = 16u << 20;

// The records in their fields' order, or the error text.
Result<json::OrderedJson> get_available_downloads(shell::App& app);

// Reads the service's body into records, dropping unknown keys.
Result<json::OrderedJson> parse_catalogue(std::string_view body);

}  // namespace vorda::downloads
