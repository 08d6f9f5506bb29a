/*
 * Drives the geocode_address command with JSON arguments and checks the order of the rows, the
 * limits, the matching of letters and wildcard characters, and the error texts. The tests register
 * small SQLite files as regions, through load or init_geocoding, and then query. The fixture's app
 * holds those regions, so the order of loading matters to the results.
 */
#include <gtest/gtest.h>

#include "address_fixture.h"

namespace vorda::geocoding::testing {
namespace {

using json::Json;

class AddressSearch : public GeocodingFixture, public ::testing::Test {
 protected:
  // A failed reply is reported with its text but does not stop the test, since the ASSERT macros
  // need a function that returns void.
  std::vector<std::string> addresses(std::string_view args_json) {
    auto r = app.invoke("geocode_address", args_json);
    EXPECT_TRUE(r.ok) << r.text;
    std::vector<std::string> out;
    for (const auto& row : r.value) out.push_back(row["address"].get<std::string>());
    return out;
  }
};

using List = std::vector<std::string>;

TEST_F(AddressSearch, RanksAddressMatchesBeforeCityMatches) {
  // The query fits the city of the first row and the address of the second, so the row stored
  // later has to come out first. The third row fits neither and must be missing.
  ASSERT_TRUE(load("il", "il.sqlite",
                   {{.address = "9 Oak Ave", .city = "Maine Town"},
                    {.address = "123 Main St", .lat = 39.5, .lon = -89.25},
                    {.address = "7 Pine Rd", .zipcode = "60500"}}));
  EXPECT_EQ(addresses(R"({"query":"mAiN"})"), (List{"123 Main St", "9 Oak Ave"}));

  auto r = app.invoke("geocode_address", R"({"query":"123"})");
  EXPECT_EQ(r.text,
            R"([{"address":"123 Main St","city":"Springfield","state":"IL","zipcode":"62701",)"
            R"("lat":39.5,"lon":-89.25,"score":1.0,"source":"TIGER/il"}])");
}

TEST_F(AddressSearch, WildcardCharactersInTheQueryMatchOnlyThemselves) {
  ASSERT_TRUE(load("w", "w.sqlite",
                   {{.address = "7 Pine Rd", .zipcode = "60500"},
                    {.address = "1 A_B St"},
                    {.address = "2 Full 50% Way"},
                    {.address = "3 Back\\slash Ln"}}));
  // In an SQL LIKE pattern, % stands for a run of characters and _ for a single one. Taken that
  // way, "p_ne" would find "7 Pine Rd" and "%" would find four rows. The doubled backslash in the
  // raw JSON is one backslash after parsing.
  const std::pair<const char*, List> cases[] = {
      {R"({"query":"50%"})", {"2 Full 50% Way"}}, {R"({"query":"p_ne"})", {}},
      {R"({"query":"A_B"})", {"1 A_B St"}},       {R"({"query":"%"})", {"2 Full 50% Way"}},
      {R"({"query":"_"})", {"1 A_B St"}},         {R"({"query":"k\\s"})", {"3 Back\\slash Ln"}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(addresses(query), expected) << query;
}

TEST_F(AddressSearch, LimitsPerRegionAndOverall) {
  std::vector<AddressRow> first, second;
  // Twelve rows exceed the default limit of 10, while a limit of 50 lets both regions through: 12
  // + 1 = 13. A limit of 3 applied to the regions separately would give 3 + 1 = 4.
  for (int i = 0; i < 12; ++i) first.push_back({.address = "first " + std::to_string(i)});
  second.push_back({.address = "second 0"});
  ASSERT_TRUE(load("a", "a.sqlite", first));
  ASSERT_TRUE(load("b", "b.sqlite", second));

  const std::pair<const char*, std::size_t> cases[] = {
      {R"({"query":""})", 10},
      {R"({"query":"","limit":null})", 10},
      {R"({"query":"","limit":0})", 0},
      {R"({"query":"","limit":3})", 3},
      {R"({"query":"","limit":50})", 13},
      {R"({"query":"","regionId":"b","limit":50})", 1},
      {R"({"query":"","regionId":"zz"})", 0},
  };
  for (const auto& [query, size] : cases) EXPECT_EQ(addresses(query).size(), size) << query;
  auto all = addresses(R"({"query":""})");
  // Region "a" was loaded first and fills the ten places by itself. Sorted as text, "first 10" and
  // "first 11" would come before "first 2" and the tenth row would be "first 7".
  EXPECT_EQ(all.front(), "first 0");
  EXPECT_EQ(all.back(), "first 9");  // the second region's better rows come too late
}

TEST_F(AddressSearch, UnreadableRowsAreSkippedButCountAgainstTheLimit) {
  // Columns without affinity keep an integer ZIP code an integer.
  const auto path = dir.path() / "r.sqlite";
  testkit::make_database(
      path,
      "CREATE TABLE addresses (address, city, state, zipcode, lat, lon);"
      "INSERT INTO addresses VALUES ('1 Null City', NULL, 'IL', '62701', 0, 0);"
      "INSERT INTO addresses VALUES ('2 Good St', 'X', 'IL', '62701', 1, 2);"
      "INSERT INTO addresses VALUES ('3 Int Zip', 'X', 'IL', 62701, 0, 0);"
      "INSERT INTO addresses VALUES ('4 Text Lat', 'X', 'IL', '62701', 'n', 0);");
  ASSERT_TRUE(app.invoke("init_geocoding", args("r", path)).ok);
  EXPECT_EQ(addresses(R"({"query":""})"), (List{"2 Good St"}));
  // The limit takes "1 Null City" from the table before the row is read and dropped, and no later
  // row fills its place.
  EXPECT_EQ(addresses(R"({"query":"","limit":1})").size(), 0u);
  // Integer coordinates are read as numbers.
  EXPECT_EQ(app.invoke("geocode_address", R"({"query":"good"})").value[0]["lon"], 2.0);
}

TEST_F(AddressSearch, NonAsciiLettersFoldOnlyOnTheQuerySide) {
  // Both spellings of the query find the capital É, so the query is folded to capitals, while
  // SQLite's own case folding in LIKE covers ASCII letters unless it is extended.
  ASSERT_TRUE(load("u", "u.sqlite", {{.address = "1 ÉCOLE St"}, {.address = "2 école St"}}));
  EXPECT_EQ(addresses(R"({"query":"école"})"), (List{"1 ÉCOLE St"}));
  EXPECT_EQ(addresses(R"({"query":"ÉCOLE"})"), (List{"1 ÉCOLE St"}));
}

TEST_F(AddressSearch, ErrorTexts) {
  // These two calls must come before the first load. With nothing loaded, a search without a
  // region is an error, but one that names an unknown region answers an empty list.
  EXPECT_EQ(app.invoke("geocode_address", R"({"query":"x"})").text,
            "No geocoding databases loaded. Please download address data first.");
  EXPECT_EQ(app.invoke("geocode_address", R"({"query":"x","regionId":"none"})").text, "[]");

  ASSERT_TRUE(load("ok", "ok.sqlite", {{.address = "1 X St"}}));
  const auto broken = dir.path() / "broken.sqlite";
  // The zipcode column is left out. Loading still succeeds, and the gap shows up when the search
  // statement is prepared.
  testkit::make_database(broken, "CREATE TABLE addresses (address, city, state, lat, lon)");
  ASSERT_TRUE(app.invoke("init_geocoding", args("broken", broken)).ok);
  // One failing region fails the whole search, although region "ok" has a match; naming that
  // region gets round the broken one.
  auto r = app.invoke("geocode_address", R"({"query":"x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Query preparation failed: no such column: zipcode");
  EXPECT_EQ(addresses(R"({"query":"x","regionId":"ok"})"), (List{"1 X St"}));

  auto bad_limit = app.invoke("geocode_address", R"({"query":"x","limit":-1})");
  EXPECT_FALSE(bad_limit.ok);
  EXPECT_NE(bad_limit.text.find("invalid args `limit` for command `geocode_address`"),
            std::string::npos)
      << bad_limit.text;
}

}  // namespace
}  // namespace vorda::geocoding::testing
