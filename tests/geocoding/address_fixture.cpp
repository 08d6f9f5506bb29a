/*
 * Builds a throwaway SQLite address file from in-memory rows and loads it through the
 * application's own command, so tests go the way a real caller does. The loader writes the file
 * first, then passes its path and region id as JSON to `init_geocoding`.
 */
#include "address_fixture.h"

#include <gtest/gtest.h>

#include "support/json.h"
#include "support/sqlite.h"

namespace vorda::geocoding::testing {

// A failed ASSERT returns from this function alone, so a caller carries on after it. The path
// needs to be fresh: CREATE TABLE fails where `addresses` already exists.
void make_address_db(const std::filesystem::path& path, const std::vector<AddressRow>& rows,
                     std::string_view extra_sql) {
  auto db = sqlite::Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(
      db->exec("CREATE TABLE addresses (address TEXT, city TEXT, state TEXT, "
               "zipcode TEXT, lat REAL, lon REAL)"));
  for (const auto& row : rows) {
    auto insert = db->prepare("INSERT INTO addresses VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ASSERT_TRUE(insert) << insert.error();
    ASSERT_TRUE(insert->bind_text(1, row.address));
    ASSERT_TRUE(insert->bind_optional_text(2, row.city));
    ASSERT_TRUE(insert->bind_text(3, row.state));
    ASSERT_TRUE(insert->bind_text(4, row.zipcode));
    ASSERT_TRUE(insert->bind_double(5, row.lat));
    ASSERT_TRUE(insert->bind_double(6, row.lon));
    ASSERT_TRUE(insert->run());
  }
  // Runs after the inserts, so the extra SQL can index or change the rows.
  if (!extra_sql.empty()) {
    ASSERT_TRUE(db->exec(extra_sql));
  }
}

std::string args(std::string_view region_id, const std::filesystem::path& db_path) {
  return json::dump(json::Json{{"regionId", region_id}, {"dbPath", db_path.string()}});
}

bool GeocodingFixture::load(std::string_view region_id, const std::string& name,
                            const std::vector<AddressRow>& rows, std::string_view extra_sql) {
  const auto path = dir.path() / name;
  make_address_db(path, rows, extra_sql);
  auto r = app.invoke("init_geocoding", args(region_id, path));
  EXPECT_TRUE(r.ok) << r.text;
  return r.ok;
}

}  // namespace vorda::geocoding::testing
