#include "geocoding/address_db.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorda::geocoding {

Result<sqlite::Db> open_address_db(const std::string& db_path) {
  std::error_code ec;
  (void)std::filesystem::status(db_path, ec);
  if (ec) return err(fmt::format("Database file does not exist: {}", db_path));

  // URI names stay off: the path is outside input and must name a file, not carry open options.
  auto db =
      sqlite::Db::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return err(fmt::format("Failed to open database: {}", db.error()));

  // The check statement is finalized before the connection leaves this function.
  auto check = db->prepare(kAddressTableCheckSql);
  if (!check) return err(fmt::format("Failed to verify database schema: {}", check.error()));
  auto row = check->step();
  if (!row) return err(fmt::format("Failed to verify database schema: {}", row.error()));
  if (!*row || check->column_type(0) != SQLITE_INTEGER)
    return err(fmt::format("Failed to verify database schema: {}", db->last_message()));
  if (check->column_int(0) == 0)
    return err("Invalid address database: 'addresses' table not found");
  return std::move(db).value();
}

Status store_address_db(GeocodingState& state, const std::string& region_id, sqlite::Db db) {
  auto databases = state.databases.lock();
  if (!databases) return err(kPoisoned);
  // The replaced connection closes here, while the lock is held.
  (*databases)->insert_or_assign(region_id, std::move(db));
  auto regions = state.loaded_regions.lock();
  if (!regions) return err(kPoisoned);
  auto& ids = **regions;
  if (std::find(ids.begin(), ids.end(), region_id) == ids.end()) ids.push_back(region_id);
  return {};
}

}  // namespace vorda::geocoding
