/*
 * Finds the stored address closest to a point by asking each loaded region for its nearest row
 * inside a small box and keeping the best of those answers. nearest_in queries one region;
 * nearest_address goes through the regions in load order and holds both locks meanwhile, because
 * the connections stay in the shared state. A region whose query fails counts as one without an
 * answer, so it does not spoil the result of the others.
 */
#include "geocoding/reverse_geocode.h"

#include <cmath>
#include <optional>
#include <string>

#include "geocoding/address_db.h"

namespace vorda::geocoding {

using json::OrderedJson;

namespace {

// ?1 and ?2 are the point, ?3 and ?4 the box's half sizes in degrees. With 0.01, a latitude of 40
// admits rows from 39.99 to 40.01, both ends included. Sorting by the squared distance gives the
// same order as the distance itself, so the root is left to the C++ side.
constexpr const char* kReverseGeocodeSql =
    "SELECT address, city, state, zipcode, '', lat, lon,\n"
    "                            ((?1 - lat) * (?1 - lat) + (?2 - lon) * (?2 - lon)) as dist_sq\n"
    "                     FROM addresses\n"
    "                     WHERE lat BETWEEN ?1 - ?3 AND ?1 + ?3\n"
    "                       AND lon BETWEEN ?2 - ?4 AND ?2 + ?4\n"
    "                     ORDER BY dist_sq\n"
    "                     LIMIT 1";

// nearest_in fills this by position, so the field order must follow its list; two swapped texts
// would still compile.
struct Candidate {
  std::string address, city, state, zipcode, county;
  double distance_meters = 0;
};

bool is_number(const sqlite::Statement& row, int i) {
  const int type = row.column_type(i);
  return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

// The region's nearest row inside the box; empty when there is none or it cannot be read.
std::optional<Candidate> nearest_in(sqlite::Db& db, double lat, double lon) {
  auto statement = db.prepare(kReverseGeocodeSql);
  if (!statement) return std::nullopt;
  const double params[] = {lat, lon, kReverseGeocodeBoxDeg, kReverseGeocodeBoxDeg};
  // SQLite numbers parameters from 1, hence i + 1; the array's order is that of ?1 to ?4.
  for (int i = 0; i < 4; ++i)
    if (!statement->bind_double(i + 1, params[i])) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  if (!is_number(*statement, 5) || !is_number(*statement, 6) || !is_number(*statement, 7))
    return std::nullopt;
  // Column 4 is a literal in the query and is text in every row; the other four come from the
  // table and may hold something else.
  for (int i = 0; i < 5; ++i)
    if (statement->column_type(i) != SQLITE_TEXT) return std::nullopt;
  // A row 0.003 degrees of latitude and 0.004 of longitude away has a dist_sq of 0.000025; the
  // root is 0.005, which times 111000 gives 555 meters.
  return Candidate{
      statement->column_text(0), statement->column_text(1),
      statement->column_text(2), statement->column_text(3),
      statement->column_text(4), kMetersPerDegree * std::sqrt(statement->column_double(7))};
}

}  // namespace

Result<OrderedJson> nearest_address(GeocodingState& state, double lat, double lon) {
  auto databases = state.databases.lock();
  if (!databases) return err(kPoisoned);
  auto regions = state.loaded_regions.lock();
  if (!regions) return err(kPoisoned);
  if ((*regions)->empty()) return err(kNoDatabasesLoaded);

  std::optional<Candidate> best;
  for (const auto& id : **regions) {
    auto db = (*databases)->find(id);
    if (db == (*databases)->end()) continue;
    auto candidate = nearest_in(db->second, lat, lon);
    // On a tie the region loaded first keeps its answer.
    if (candidate && (!best || candidate->distance_meters < best->distance_meters))
      best = std::move(candidate);
  }
  // The candidate owns copies of its texts, so both locks can go before the JSON is built.
  regions.reset();
  databases.reset();
  if (!best) return err(kNoAddressNear);

  OrderedJson result = OrderedJson::object();
  result["address"] = best->address;
  result["city"] = best->city;
  result["state"] = best->state;
  result["zipcode"] = best->zipcode;
  result["county"] = best->county;
  result["distance_meters"] = best->distance_meters;
  return result;
}

}  // namespace vorda::geocoding
