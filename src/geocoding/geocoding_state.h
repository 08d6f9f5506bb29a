#pragma once
// Loaded address databases. Lock order: `databases`, then `loaded_regions`.

#include <map>
#include <string>
#include <vector>

#include "support/poison_lock.h"
#include "support/sqlite.h"

namespace vorda::geocoding {

struct GeocodingState {
  PoisonLock<std::vector<std::string>> loaded_regions;  // in first-load order, each id once
  PoisonLock<std::map<std::string, sqlite::Db>> databases;
};

}  // namespace vorda::geocoding
