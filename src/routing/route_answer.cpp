#include "routing/route_answer.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace vorda::routing {

using json::Json;
using json::OrderedJson;

namespace {

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

double float_field(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

bool bool_field(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Only non-negative integers count; the low 32 bits are kept.
std::uint32_t u32_field(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return 0;
}

std::string text_field(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

OrderedJson optional_text_field(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? OrderedJson(v->get<std::string>()) : OrderedJson(nullptr);
}

OrderedJson summary_record(const Json& summary) {
  OrderedJson s = OrderedJson::object();
  s["length_km"] = float_field(summary, "length");
  s["time_seconds"] = float_field(summary, "time");
  s["has_toll"] = bool_field(summary, "has_toll");
  s["has_ferry"] = bool_field(summary, "has_ferry");
  s["has_highway"] = bool_field(summary, "has_highway");
  return s;
}

OrderedJson maneuver_record(const Json& m) {
  OrderedJson names = OrderedJson::array();
  if (const Json* given = member(m, "street_names"); given && given->is_array())
    for (const auto& name : *given)
      if (name.is_string()) names.push_back(name.get<std::string>());
  OrderedJson r = OrderedJson::object();
  r["instruction"] = text_field(m, "instruction");
  r["street_names"] = std::move(names);
  r["length_km"] = float_field(m, "length");
  r["time_seconds"] = float_field(m, "time");
  r["maneuver_type"] = u32_field(m, "type");
  r["begin_shape_index"] = u32_field(m, "begin_shape_index");
  r["end_shape_index"] = u32_field(m, "end_shape_index");
  r["verbal_pre_transition"] = optional_text_field(m, "verbal_pre_transition_instruction");
  r["verbal_post_transition"] = optional_text_field(m, "verbal_post_transition_instruction");
  return r;
}

}  // namespace

Result<std::string> route_result_from_answer(std::string_view answer) {
  auto parsed = json::parse(answer);
  if (!parsed) return err(fmt::format("Failed to parse route JSON: {}", parsed.error()));
  const Json* trip = member(*parsed, "trip");
  if (!trip) return err("Missing 'trip' in response");
  const Json* legs = member(*trip, "legs");
  if (!legs || !legs->is_array()) return err("Missing 'legs' in trip");
  if (legs->empty()) return err("No route legs found");
  const Json& first_leg = legs->front();
  const Json* summary = member(*trip, "summary");
  if (!summary) summary = member(first_leg, "summary");
  if (!summary) return err("Missing summary in response");

  OrderedJson maneuvers = OrderedJson::array();
  if (const Json* given = member(first_leg, "maneuvers"); given && given->is_array())
    for (const auto& m : *given) maneuvers.push_back(maneuver_record(m));

  // Written member by member: the trip straight from its sorted form (every object's keys in
  // byte order), which spares a copy of the largest part into field order.
  std::string text = R"({"trip":)";
  text += json::dump(*trip);
  text += R"(,"summary":)";
  text += json::dump(summary_record(*summary));
  text += R"(,"shape":)";
  text += json::dump(Json(text_field(first_leg, "shape")));
  text += R"(,"maneuvers":)";
  text += json::dump(maneuvers);
  text += '}';
  return text;
}

}  // namespace vorda::routing
