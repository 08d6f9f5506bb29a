/*
 * Turns a route request record into the engine's JSON text: the object is built first, its costing
 * options are then adjusted, and the result is dumped. Fields are read with the const operator[],
 * which needs the key to exist, so absent options must be present as null.
 */
#include "routing/route_request.h"

#include <string_view>
#include <utility>

#include "support/unicode.h"

namespace vorda::routing {

using json::Json;

namespace {

struct CostingName {
  std::string_view given;
  std::string_view engine;
};

// `given` must be in lower case, because the lookup compares it with the lower-cased name.
constexpr CostingName kCostings[] = {
    {"car", "auto"},
    {"auto", "auto"},
    {"driving", "auto"},
    {"bike", "bicycle"},
    {"bicycle", "bicycle"},
    {"cycling", "bicycle"},
    {"walk", "pedestrian"},
    {"walking", "pedestrian"},
    {"pedestrian", "pedestrian"},
    {"truck", "truck"},
    {"motorcycle", "motorcycle"},
    {"bus", "bus"},
};

Json location(const Json& point, const char* type) {
  return Json{{"lat", point["lat"]}, {"lon", point["lon"]}, {"type", type}};
}

}  // namespace

std::string engine_costing(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  for (const auto& c : kCostings)
    if (c.given == lower) return std::string(c.engine);
  return "auto";
}

Json engine_request(const Json& request) {
  Json engine = Json::object();
  const Json& avoid = request["avoid_locations"];
  // Null and an empty list both leave the key out of the engine's request.
  if (avoid.is_array() && !avoid.empty()) {
    Json points = Json::array();
    for (const auto& p : avoid) points.push_back(Json{{"lat", p["lat"]}, {"lon", p["lon"]}});
    engine["avoid_locations"] = std::move(points);
  }
  engine["costing"] = engine_costing(request["costing"].get<std::string>());
  if (!request["costing_options"].is_null()) engine["costing_options"] = request["costing_options"];
  engine["directions_options"] = Json{{"language", "en-US"}, {"units", "kilometers"}};
  Json locations = Json::array();
  // Only the two ends are "break" points. A "through" point starts no new leg in Valhalla, so
  // waypoints keep the route in one leg, and route_answer.cpp takes shape and manoeuvres from the
  // first leg alone.
  locations.push_back(
      location(Json{{"lat", request["start_lat"]}, {"lon", request["start_lon"]}}, "break"));
  if (request["waypoints"].is_array())
    for (const auto& w : request["waypoints"]) locations.push_back(location(w, "through"));
  locations.push_back(
      location(Json{{"lat", request["end_lat"]}, {"lon", request["end_lon"]}}, "break"));
  engine["locations"] = std::move(locations);
  return engine;
}

void unset_false_ignore_closures(Json& engine_request) {
  auto costings = engine_request.find("costing_options");
  if (costings == engine_request.end() || !costings->is_object()) return;
  for (auto& [name, costing] : costings->items()) {
    if (!costing.is_object()) continue;
    auto flag = costing.find("ignore_closures");
    // Only a real boolean false is erased: {"auto":{"ignore_closures":false}} becomes {"auto":{}},
    // while 0 or "false" stays.
    if (flag != costing.end() && flag->is_boolean() && !flag->get<bool>()) costing.erase(flag);
  }
}

std::string engine_request_text(const Json& request) {
  Json engine = engine_request(request);
  unset_false_ignore_closures(engine);
  return json::dump(engine);
}

}  // namespace vorda::routing
