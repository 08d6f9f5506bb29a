/*
 * Checks the steps between a route command and the engine that need no running engine: choosing
 * the costing, writing the request text, and writing and reading the engine's configuration. The
 * request tests share one full set of arguments and change only the fields a case is about.
 * Results are mostly compared as exact text, because key order and number format are part of what
 * is promised.
 */
#include <gtest/gtest.h>

#include "routing/engine.h"
#include "routing/engine_config.h"
#include "routing/route_request.h"

namespace vorda::routing {
namespace {

using json::Json;

TEST(Costing, NamesMapOntoTheEngineCostings) {
  // Letter case is ignored and unknown names become "auto". Both scooter names and "foot" take
  // that fallback, while "walking" gives "pedestrian".
  const std::pair<const char*, const char*> cases[] = {
      {"Car", "auto"},        {"DRIVING", "auto"},          {"auto", "auto"},
      {"Cycling", "bicycle"}, {"bike", "bicycle"},          {"BICYCLE", "bicycle"},
      {"WALK", "pedestrian"}, {"walking", "pedestrian"},    {"Pedestrian", "pedestrian"},
      {"Truck", "truck"},     {"motorcycle", "motorcycle"}, {"BUS", "bus"},
      {"scooter", "auto"},    {"motor_scooter", "auto"},    {"", "auto"},
      {"foot", "auto"},
  };
  for (auto [given, engine] : cases) EXPECT_EQ(engine_costing(given), engine) << given;
}

Json request(const char* extra) {
  Json r =
      Json::parse(R"({"start_lat":1.0,"start_lon":2.0,"end_lat":3.0,"end_lon":4.0,"waypoints":null,
                           "costing":"Car","costing_options":null,"avoid_locations":null})");
  // update() replaces whole top-level fields, so a list given in extra takes the place of the
  // null. extra must be a JSON object; "{}" leaves the defaults as they are.
  r.update(Json::parse(extra));
  return r;
}

TEST(EngineRequest, IsCompactWithSortedKeys) {
  // The null fields are left out of the text, and whole degrees keep their decimal point: 1.0 is
  // not shortened to 1.
  EXPECT_EQ(
      engine_request_text(request("{}")),
      R"({"costing":"auto","directions_options":{"language":"en-US","units":"kilometers"},)"
      R"("locations":[{"lat":1.0,"lon":2.0,"type":"break"},{"lat":3.0,"lon":4.0,"type":"break"}]})");
  // Sorting reaches into nested objects: options given as z, then a with y and b, come out as a
  // with b and y, then z. The waypoints keep their given order between start and end.
  EXPECT_EQ(
      engine_request_text(request(R"({"waypoints":[{"lat":5.0,"lon":6.0},{"lat":7.0,"lon":8.0}],
      "avoid_locations":[{"lat":9.5,"lon":10.5}],"costing_options":{"z":1,"a":{"y":2,"b":3}}})")),
      R"({"avoid_locations":[{"lat":9.5,"lon":10.5}],"costing":"auto","costing_options":{"a":{"b":3,"y":2},"z":1},)"
      R"("directions_options":{"language":"en-US","units":"kilometers"},"locations":[{"lat":1.0,"lon":2.0,"type":"break"},)"
      R"({"lat":5.0,"lon":6.0,"type":"through"},{"lat":7.0,"lon":8.0,"type":"through"},{"lat":3.0,"lon":4.0,"type":"break"}]})");
  const Json empty_avoid =
      Json::parse(engine_request_text(request(R"({"avoid_locations":[],"costing_options":"x"})")));
  EXPECT_FALSE(empty_avoid.contains("avoid_locations"));
  // Options that are not an object pass through untouched, so the step that removes
  // ignore_closures has to cope with plain text.
  EXPECT_EQ(empty_avoid["costing_options"], "x");
}

TEST(EngineRequest, FalseIgnoreClosuresBecomesUnset) {
  Json engine = Json::parse(
      R"({"costing":"auto","costing_options":{"auto":{"ignore_closures":false,"use_tolls":0.5},
          "bicycle":{"ignore_closures":true},"truck":{"ignore_closures":"no"},"bus":3}})");
  // Works in place on the whole request and looks into the options of each costing.
  unset_false_ignore_closures(engine);
  // Only the boolean false is removed. The text "no", the value true and an entry that is a bare
  // number all stay.
  EXPECT_EQ(json::dump(engine),
            R"({"costing":"auto","costing_options":{"auto":{"use_tolls":0.5},)"
            R"("bicycle":{"ignore_closures":true},"bus":3,"truck":{"ignore_closures":"no"}}})");
  // The text the engine gets has the adjustment made.
  EXPECT_EQ(Json::parse(engine_request_text(request(
                R"({"costing_options":{"auto":{"ignore_closures":false}}})")))["costing_options"],
            Json::parse(R"({"auto":{}})"));
}

TEST(EngineConfig, TemplateHasItsFixedLengthAndReadsAsJson) {
  EXPECT_EQ(kConfigHead.size(), 34u);
  EXPECT_EQ(kConfigTail.size(), 3109u);
  const std::string text = engine_config_text("C:/data/routing-tiles");
  // The folder goes between head and tail: 34 + 3109 = 3143 characters, plus 21 for this path. A
  // change to the template must update these counts.
  EXPECT_EQ(text.size(), 3143u + 21u);
  // The head ends just inside the opening quote of tile_dir, so the path becomes the content of a
  // JSON string.
  EXPECT_EQ(text.substr(0, 34), "{\n  \"mjolnir\": {\n    \"tile_dir\": \"");
  EXPECT_NE(
      text.find(
          R"("actions": ["locate", "route", "sources_to_targets", "optimized_route", "isochrone", )"
          R"("trace_route", "trace_attributes", "transit_available", "expansion", "centroid", "status"],)"),
      std::string::npos);
  EXPECT_NE(text.find("\"max_distance\": 5000000.0,"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto config = engine_config_from_json(text);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->tree["mjolnir"]["tile_dir"], "C:/data/routing-tiles");
  EXPECT_EQ(config->tree["service_limits"].size(), 11u);
  // Reading the text does not fill in limits by itself; truck is still missing here, which gives
  // the next call something to add.
  EXPECT_FALSE(config->tree["service_limits"].contains("truck"));
  // Changes the tree in place, giving the missing costings a copy of the limits of "auto".
  add_missing_service_limits(config->tree);
  EXPECT_EQ(config->tree["service_limits"]["truck"], config->tree["service_limits"]["auto"]);
  EXPECT_EQ(config->tree["service_limits"]["bus"], config->tree["service_limits"]["auto"]);
}

TEST(EngineConfig, RefusesTextThatIsNotAnObjectOrArray) {
  // The offset counts from 0: in {"a": } the closing brace, where a value was expected, is
  // character 6.
  EXPECT_EQ(engine_config_from_json("{\"a\": }").error(),
            "Could not parse json, error at offset: 6");
  // A lone number is valid JSON, so it passes the parser and is refused by the check on its type.
  // An empty array passes both.
  EXPECT_EQ(engine_config_from_json("5").error(), "Json is not an object or array");
  EXPECT_TRUE(engine_config_from_json("[]").ok());
}

}  // namespace
}  // namespace vorda::routing
