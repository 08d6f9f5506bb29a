/*
 * Checks how address files become regions: first the name and state code derived from an id, then
 * the folder listing got through the application's command. The listing tests need the data root
 * set before the call, and loaded flags depend on the ids given to `init_geocoding` earlier.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "address_fixture.h"
#include "geocoding/address_regions.h"

namespace vorda::geocoding::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

TEST(AddressRegionNames, NameAndStateCodeFromTheStem) {
  struct Case {
    const char* id;
    const char* name;
    const char* code;
  };
  // The `_addresses` suffix is matched by case but the state lookup is not: `TEXAS_addresses`
  // loses its suffix and still gives TX, while `Texas_Addresses` keeps it and matches no state. A
  // place outside the table, such as Puerto Rico, gets an empty code.
  const Case cases[] = {
      {"new_york_addresses", "New York", "NY"},
      {"texas", "Texas", "TX"},
      {"district_of_columbia_addresses", "District Of Columbia", "DC"},
      {"Texas_Addresses", "Texas Addresses", ""},
      {"TEXAS_addresses", "TEXAS", "TX"},
      {"puerto_rico_addresses", "Puerto Rico", ""},
      {"_addresses", "", ""},
      {"west_virginia_addresses", "West Virginia", "WV"},
      {"ñu_addresses", "Ñu", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_region_name(c.id), c.name) << c.id;
    EXPECT_EQ(us_state_code(c.id), c.code) << c.id;
  }
}

class AddressRegions : public GeocodingFixture, public ::testing::Test {};

TEST_F(AddressRegions, EmptyWithoutTheFolderOrTheDataRoot) {
  EXPECT_EQ(app.invoke("get_available_address_regions").text, "[]");
  // Now the root exists but has no `address-data` folder, which also gives an empty list.
  app.set_data_root(dir.path());
  EXPECT_EQ(app.invoke("get_available_address_regions").text, "[]");
}

TEST_F(AddressRegions, ListsSqliteEntriesWithLoadedFlags) {
  const fs::path folder = dir.path() / "address-data";
  fs::create_directories(folder / "nested");
  make_address_db(folder / "texas.sqlite", {{.address = "1 Elm St"}});
  make_address_db(folder / "new_york_addresses.sqlite", {});
  // None of these may be listed: the extension is case-sensitive, and `.sqlite` alone is a stem
  // without an extension.
  for (const char* other :
       {"texas.sqlite-wal", "texas.sqlite-journal", "ohio.SQLITE", ".sqlite", "notes.txt"})
    std::ofstream(folder / other) << "x";
  // Subfolders are not searched, so utah must stay out.
  std::ofstream(folder / "nested" / "utah.sqlite") << "x";
  // A directory with the right extension is still listed, as maine.
  fs::create_directories(folder / "maine.sqlite");
  app.set_data_root(dir.path());
  ASSERT_TRUE(app.invoke("init_geocoding", args("texas", folder / "texas.sqlite")).ok);
  ASSERT_TRUE(app.invoke("init_geocoding",
                         args("new_york_addresses.sqlite", folder / "new_york_addresses.sqlite"))
                  .ok);

  auto r = app.invoke("get_available_address_regions");
  ASSERT_TRUE(r.ok) << r.text;
  // Keyed by id, so the checks do not depend on the order of the listing.
  std::map<std::string, Json> by_id;
  for (const auto& region : r.value) by_id[region["id"].get<std::string>()] = region;
  ASSERT_EQ(by_id.size(), 3u) << r.text;

  EXPECT_EQ(by_id["texas"]["name"], "Texas");
  EXPECT_EQ(by_id["texas"]["state_code"], "TX");
  EXPECT_EQ(by_id["texas"]["loaded"], true);
  EXPECT_EQ(by_id["texas"]["size_bytes"], fs::file_size(folder / "texas.sqlite"));
  EXPECT_TRUE(by_id["texas"]["address_count"].is_null());
  // Loaded under the file's full name, not its stem.
  EXPECT_EQ(by_id["new_york_addresses"]["loaded"], false);
  EXPECT_EQ(by_id["new_york_addresses"]["name"], "New York");
  EXPECT_TRUE(by_id["maine"]["size_bytes"].is_number_unsigned());
  // Offset 1 is just past the opening bracket, so `id` is the first key. Key order shows only in
  // the raw text.
  EXPECT_EQ(r.text.find(R"({"id":)"), 1u);
  EXPECT_NE(r.text.find(R"("id":"texas","name":"Texas","state_code":"TX","loaded":true,)"),
            std::string::npos);
}

}  // namespace
}  // namespace vorda::geocoding::testing
