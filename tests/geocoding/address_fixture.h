#pragma once
// Small address databases made on the spot, and a test application to load them into.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/databases.h"
#include "testkit/test_app.h"

namespace vorda::geocoding::testing {

struct AddressRow {
  std::string address;
  std::optional<std::string> city = std::string("Springfield");
  std::string state = "IL";
  std::string zipcode = "62701";
  double lat = 0;
  double lon = 0;
};

// A database with an `addresses` table holding `rows`, then `extra_sql` run on it.
void make_address_db(const std::filesystem::path& path, const std::vector<AddressRow>& rows,
                     std::string_view extra_sql = {});

std::string args(std::string_view region_id, const std::filesystem::path& db_path);

// A test application with a scratch folder for its databases.
struct GeocodingFixture {
  testkit::TestApp app;
  testkit::TempDir dir;

  // Makes `name` in the scratch folder and loads it under `region_id`; true on success.
  bool load(std::string_view region_id, const std::string& name,
            const std::vector<AddressRow>& rows, std::string_view extra_sql = {});
};

}  // namespace vorda::geocoding::testing
