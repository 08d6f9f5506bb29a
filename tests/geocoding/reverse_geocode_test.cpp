/*
 * Checks that reverse_geocode answers the nearest address within a small box around a point, and
 * how it chooses between several regions. Points are sent as JSON through the fixture's app after
 * the regions are loaded. Distances are in metres, at a flat 111,000 per degree.
 */
#include <gtest/gtest.h>

#include "address_fixture.h"

namespace vorda::geocoding::testing {
namespace {

class ReverseGeocode : public GeocodingFixture, public ::testing::Test {
 protected:
  testkit::Reply at(double lat, double lon) {
    return app.invoke("reverse_geocode", json::dump(json::Json{{"lat", lat}, {"lon", lon}}));
  }
};

TEST_F(ReverseGeocode, AnswersTheNearestRowInTheBox) {
  ASSERT_TRUE(load("a", "a.sqlite",
                   {{.address = "Here", .lat = 40, .lon = -90},
                    {.address = "North", .lat = 40.01, .lon = -89.5},
                    {.address = "East", .lat = 60, .lon = 10.005},
                    {.address = "Equator", .lat = 0, .lon = 0.005}}));
  auto here = at(40, -90);
  ASSERT_TRUE(here.ok) << here.text;
  EXPECT_EQ(here.text, R"({"address":"Here","city":"Springfield","state":"IL","zipcode":"62701",)"
                       R"("county":"","distance_meters":0.0})");

  struct Case {
    double lat, lon;
    const char* address;
    double metres;
  };
  // The first point is 0.01 degrees from its row: 0.01 * 111,000 = 1110. The others are 0.005
  // degrees away, which gives 555. At latitude 60 a degree of longitude is really about half as
  // long, but the same 555 is expected there.
  const Case cases[] = {
      {40, -89.5, "North", 1110},  // on the box's edge
      {60, 10, "East", 555},
      {0, 0, "Equator", 555},  // no correction for latitude
  };
  for (const auto& c : cases) {
    auto r = at(c.lat, c.lon);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["address"], c.address);
    EXPECT_NEAR(r.value["distance_meters"].get<double>(), c.metres, 1.0) << c.address;
  }
  // The box reaches 0.01 degrees each way, so 0.011 is just outside it, in latitude here and in
  // longitude on the next line.
  EXPECT_EQ(at(40.011, -90).text, "No address found near coordinates");
  EXPECT_EQ(at(40, -90.011).text, "No address found near coordinates");
}

TEST_F(ReverseGeocode, ComparesRegionsAndDropsFailingOnes) {
  // "Incomplete" lies exactly on the queried point but has no city. "Complete", 111 metres away,
  // is not tried in its place. "Far" and "Tied" are equally distant at 555 metres, and the region
  // loaded earlier wins.
  ASSERT_TRUE(load("first", "first.sqlite",
                   {{.address = "Incomplete", .city = std::nullopt, .lat = 1, .lon = 1},
                    {.address = "Complete", .lat = 1.001, .lon = 1}}));
  ASSERT_TRUE(load("second", "second.sqlite", {{.address = "Far", .lat = 1.005, .lon = 1}}));
  ASSERT_TRUE(load("tie", "tie.sqlite", {{.address = "Tied", .lat = 1.005, .lon = 1}}));
  // The nearest row of the first region cannot be read, so it gives nothing at all.
  EXPECT_EQ(at(1, 1).value["address"], "Far");

  const auto broken = dir.path() / "broken.sqlite";
  testkit::make_database(broken, "CREATE TABLE addresses (address, lat, lon)");
  // A second app holds the broken region alone. Its failing query reads as no address found, where
  // geocode_address would answer an error.
  testkit::TestApp other;
  ASSERT_TRUE(other.invoke("init_geocoding", args("broken", broken)).ok);
  EXPECT_EQ(other.invoke("reverse_geocode", R"({"lat":1,"lon":1})").text,
            "No address found near coordinates");
  EXPECT_EQ(other.invoke("reverse_geocode", R"({"lat":"1","lon":1})").ok, false);
}

}  // namespace
}  // namespace vorda::geocoding::testing
