/*
 * Finds stored addresses containing a text by querying the chosen regions' databases one after
 * another and joining their rows into one JSON array. search_addresses keeps the databases lock
 * until it returns, because the queries run on connections that live inside that map; the
 * loaded_regions lock is taken within it just long enough to copy the ids. One pattern is built up
 * front and bound in each region's query by search_region, which leaves turning a row into JSON to
 * result_from_row.
 */
#include "geocoding/address_search.h"

#include <fmt/format.h>

#include <vector>

#include "geocoding/address_db.h"
#include "support/unicode.h"

namespace vorda::geocoding {

using json::OrderedJson;

namespace {

// The query reaches SQL only as the bound pattern ?1; the limit is bound as ?2.
constexpr const char* kAddressSearchSql =
    "SELECT address, city, state, zipcode, lat, lon\n"
    "                     FROM addresses\n"
    "                     WHERE UPPER(address) LIKE ?1 ESCAPE '\\'\n"
    "                        OR UPPER(city) LIKE ?1 ESCAPE '\\'\n"
    "                        OR zipcode LIKE ?1 ESCAPE '\\'\n"
    "                     ORDER BY\n"
    "                        CASE\n"
    "                            WHEN UPPER(address) LIKE ?1 ESCAPE '\\' THEN 1\n"
    "                            WHEN UPPER(city) LIKE ?1 ESCAPE '\\' THEN 2\n"
    "                            ELSE 3\n"
    "                        END\n"
    "                     LIMIT ?2";

// The query is text to find, not a pattern: its own % and _ match only themselves.
std::string escape_like(std::string_view text) {
  // The backslash is escaped as well, since the SQL names it as the ESCAPE character: 50%_a\b
  // becomes 50\%\_a\\b.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// SQLite types each value rather than the column, so one row may hold a number where another holds
// text. Integers count too: a longitude of -90 may be stored as one.
bool is_number(const sqlite::Statement& row, int i) {
  const int type = row.column_type(i);
  return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

// Empty when a column does not hold what a result needs.
std::optional<OrderedJson> result_from_row(const sqlite::Statement& row,
                                           const std::string& region_id) {
  // The indexes follow the SELECT list: 0 to 3 are the texts, 4 and 5 the coordinates. A ZIP code
  // that comes back as an integer makes the row unusable, as a NULL in one of these columns does.
  for (int i = 0; i < 4; ++i)
    if (row.column_type(i) != SQLITE_TEXT) return std::nullopt;
  if (!is_number(row, 4) || !is_number(row, 5)) return std::nullopt;
  OrderedJson result = OrderedJson::object();
  result["address"] = row.column_text(0);
  result["city"] = row.column_text(1);
  result["state"] = row.column_text(2);
  result["zipcode"] = row.column_text(3);
  result["lat"] = row.column_double(4);
  result["lon"] = row.column_double(5);
  result["score"] = 1.0;
  result["source"] = "TIGER/" + region_id;
  return result;
}

// Appends the region's readable matches; a failure while stepping ends its rows quietly.
Status search_region(sqlite::Db& db, const std::string& region_id, const std::string& pattern,
                     std::uint32_t limit, OrderedJson& merged) {
  auto statement = db.prepare(kAddressSearchSql);
  if (!statement) return err(fmt::format("Query preparation failed: {}", statement.error()));
  if (auto s = statement->bind_text(1, pattern); !s)
    return err(fmt::format("Query execution failed: {}", s.error()));
  // Each region gets the whole limit, because one region may have to supply all the results. With
  // a limit of 10 and three regions up to 30 rows are gathered, and the caller cuts them to 10.
  if (auto s = statement->bind_int(2, limit); !s)
    return err(fmt::format("Query execution failed: {}", s.error()));
  for (;;) {
    auto row = statement->step();
    // An error and the end of the rows both end in success here; rows already appended stay in the
    // merged array.
    if (!row || !*row) return {};
    if (auto result = result_from_row(*statement, region_id)) merged.push_back(std::move(*result));
  }
}

}  // namespace

Result<OrderedJson> search_addresses(GeocodingState& state, const std::string& query,
                                     const std::optional<std::string>& region_id,
                                     std::uint32_t limit) {
  auto databases = state.databases.lock();
  if (!databases) return err(kPoisoned);
  std::vector<std::string> ids;
  if (region_id) {
    // A named region is not looked up among the loaded ones here. If it has no open database the
    // loop below skips it, and the answer is an empty array, not an error.
    ids.push_back(*region_id);
  } else {
    auto regions = state.loaded_regions.lock();
    if (!regions) return err(kPoisoned);
    ids = **regions;
  }
  if (!region_id && ids.empty()) return err(kNoDatabasesForSearch);

  // Upper-cased to meet the UPPER(...) sides of the SQL: "main st" becomes "%MAIN ST%". An empty
  // query becomes "%%", which matches every value that is not NULL.
  const std::string pattern = "%" + escape_like(unicode::to_upper(query)) + "%";
  OrderedJson merged = OrderedJson::array();
  for (const auto& id : ids) {
    auto db = (*databases)->find(id);
    if (db == (*databases)->end()) continue;
    // A failed preparation or binding ends the whole search and drops the rows merged so far,
    // unlike a failure while stepping.
    if (auto s = search_region(db->second, id, pattern, limit, merged); !s)
      return std::move(s).take_error();
  }
  // Every score is the same, so the merged order (region by region, rank within each) stands.
  if (merged.size() > limit) merged.erase(merged.begin() + limit, merged.end());
  return merged;
}

}  // namespace vorda::geocoding
