/*
 * Turns configuration text into a JSON tree and pairs a request with its action number, refusing
 * bad input with an error value before any engine is called. The request text passes through
 * unparsed, and engine_act hands over to the actor's virtual act.
 */
#include "routing/engine.h"

#include <fmt/format.h>

#include "routing/engine_frames.h"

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

const char* engine_action_name(int action) {
  switch (action) {
    case kActionRoute:
      // data() can serve as a C string here because kRoute views a whole literal, whose
      // terminating null follows it.
      return frames::kRoute.data();
    default:
      return nullptr;
  }
}

Result<EngineOptions> engine_request_to_options(std::string request, int action) {
  if (!engine_action_name(action)) return err(fmt::format("Unsupported action: {}", action));
  return EngineOptions{action, std::move(request)};
}

Result<EngineAnswer> engine_act(EngineActor& actor, const EngineOptions& options) {
  return actor.act(options);
}

}  // namespace vorda::routing
