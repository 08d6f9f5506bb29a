#pragma once
// Opening an address database and keeping it in the state under its region id.

#include <string>

#include "geocoding/geocoding_state.h"
#include "support/result.h"
#include "support/texts.h"

namespace vorda::geocoding {

inline constexpr const char* kAddressTableCheckSql =
    "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='addresses'";
inline constexpr const char* kPoisoned = texts::kPoisonedLock;

// Opens `db_path` as given and checks that it holds a table `addresses`; the error is the
// command's answer.
Result<sqlite::Db> open_address_db(const std::string& db_path);

// Stores `db` under `region_id`, closing the connection it replaces; the id keeps its place.
Status store_address_db(GeocodingState& state, const std::string& region_id, sqlite::Db db);

}  // namespace vorda::geocoding
