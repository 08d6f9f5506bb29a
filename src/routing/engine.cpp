#include "routing/engine.h"

#include <fmt/format.h>

namespace vorda::routing {

using json::Json;

Result<EngineConfig> engine_config_from_json(std::string_view text) {
  Json tree;
  try {
    tree = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // The reader counts the offending byte from 1; the engine names the offset before it.
    return err(
        fmt::format("Could not parse json, error at offset: {}", e.byte == 0 ? 0 : e.byte - 1));
  }
  if (!tree.is_object() && !tree.is_array()) return err("Json is not an object or array");
  return EngineConfig{std::move(tree)};
}

namespace {

const char* action_name(int action) {
  switch (action) {
    case kActionRoute:
      return "route";
    default:
      return nullptr;
  }
}

}  // namespace

Result<std::string> engine_request_to_options(std::string_view request, int action) {
  const char* name = action_name(action);
  if (!name) return err(fmt::format("Unsupported action: {}", action));
  auto parsed = json::parse(request);
  if (!parsed) return err(fmt::format("Failed to parse json request: {}", parsed.error()));
  if (!parsed->is_object())
    return err("Failed to parse json request: the request is not an object");
  return encode_options({name, std::move(parsed.value())});
}

Result<EngineOptions> decode_options(std::string_view serialised) {
  auto parsed = json::parse(serialised);
  if (!parsed) return std::move(parsed).take_error();
  const Json& root = *parsed;
  if (!root.is_object() || !root.contains("action") || !root["action"].is_string() ||
      !root.contains("request") || !root["request"].is_object())
    return err("the options lack an action or a request");
  return EngineOptions{root["action"].get<std::string>(), root["request"]};
}

std::string encode_options(const EngineOptions& options) {
  return json::dump(Json{{"action", options.action}, {"request", options.request}});
}

Result<EngineAnswer> engine_act(EngineActor& actor, std::string_view options) {
  return actor.act(options);
}

}  // namespace vorda::routing
