#include "routing/routing_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "data_dir/data_root.h"
#include "routing/engine.h"
#include "routing/engine_config.h"
#include "routing/loaded_regions.h"
#include "routing/regions.h"
#include "routing/route_answer.h"
#include "routing/route_request.h"
#include "routing/routing_state.h"
#include "support/logging.h"
#include "support/unicode.h"

namespace vorda::routing {

using commands::Answer;
using commands::answer;
using commands::answer_null;
using commands::CommandContext;
using json::Json;
namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("routing"); }

const commands::RecordSpec& waypoint_record() {
  using namespace commands::shorthand;
  static const commands::RecordSpec r{"Waypoint", {number("lat"), number("lon")}};
  return r;
}

// The argument of get_route; engine_request_text (route_request.h) builds the engine's request
// from it.
const commands::RecordSpec& route_request_record() {
  using namespace commands::shorthand;
  using commands::Type;
  static const commands::RecordSpec r{
      "RouteRequest",
      {number("start_lat"),
       number("start_lon"),
       number("end_lat"),
       number("end_lon"),
       {"waypoints", Type::RecordList, true, &waypoint_record()},
       text("costing"),
       {"costing_options", Type::Any, true},
       {"avoid_locations", Type::RecordList, true, &waypoint_record()}}};
  return r;
}

std::string tile_dir_text(const fs::path& tiles) {
  std::string text = unicode::lossy_utf8(tiles.string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

void set_loaded_regions(RoutingState& state, std::vector<std::string> ids) {
  if (auto regions = state.loaded_regions.lock()) **regions = std::move(ids);
}

Answer init_routing(CommandContext& c) {
  auto root = data_dir::data_root(c.app);
  if (!root) return std::move(root).take_error();
  // configPath is accepted and has no effect: the configuration is always the built-in one.
  const fs::path tiles = *root / kTilesFolder;
  std::error_code ec;
  fs::create_directories(tiles, ec);
  if (ec) return err(fmt::format("Failed to create tiles directory: {}", ec.message()));
  const std::string tile_dir = tile_dir_text(tiles);
  logger()->info("Initializing Valhalla with tile_dir: {}", log::printable(tile_dir));

  auto config = engine_config_from_json(engine_config_text(tile_dir));
  if (!config) return err(fmt::format("Failed to load Valhalla config: {}", config.error()));
  auto actor = engine_actor_new(*config);
  if (!actor) return err(fmt::format("Failed to initialize Valhalla actor: {}", actor.error()));
  std::vector<std::string> served = regions_served_by(tiles);

  auto& state = c.state_as<RoutingState>();
  {
    auto slot = state.actor.lock();
    if (!slot) return err(kPoisoned);
    (*slot)->reset();
    **slot = std::move(actor.value());
    state.in_service.publish((**slot)->tag());
  }
  set_loaded_regions(state, std::move(served));
  logger()->info("Valhalla routing engine initialized successfully");
  return answer(Json(true));
}

// Whether the actor in the slot is the engine in service; one that is not has been shut down.
bool in_service(RoutingState& state, const EngineActor& actor) {
  return state.in_service.serves(actor.tag().get());
}

Answer is_routing_ready(CommandContext& c) {
  return answer(Json(c.state_as<RoutingState>().in_service.ready()));
}

Answer clear_loaded_regions(RoutingState& state) {
  auto regions = state.loaded_regions.lock();
  if (!regions) return err(kPoisoned);
  (*regions)->clear();
  return answer_null();
}

// Destroys the engine that shutdown_routing took out of service once the route that holds it,
// if one does, has its answer; an engine that init_routing put in since stays, with its regions.
Answer retire(RoutingState& state, const EngineTag* engine) {
  {
    auto slot = state.actor.lock();
    if (!slot) return err(kPoisoned);
    if (**slot && (**slot)->tag().get() != engine) return answer_null();
    (*slot)->reset();
  }
  return clear_loaded_regions(state);
}

// Runs on the main thread, which never waits for `actor`: a route holds it for as long as the
// engine takes. The engine leaves service at once, so that no later route starts on it; it is
// destroyed, and the call answered, on the blocking pool once a running route has ended.
Answer shutdown_routing(CommandContext& c) {
  logger()->info("Shutting down routing engine");
  auto& state = c.state_as<RoutingState>();
  auto engine = state.in_service.withdraw();
  if (!engine) return clear_loaded_regions(state);
  c.app.runtime().spawn_blocking(
      [held = c.state, engine = std::move(engine), later = commands::LaterAnswer(c)] {
        later(retire(*static_cast<RoutingState*>(held.get()), engine.get()));
      });
  return commands::answered_later();
}

Answer route_with(EngineActor& actor, const Json& request) {
  auto options = engine_request_to_options(engine_request_text(request), kActionRoute);
  if (!options) return err(fmt::format("Failed to parse route request: {}", options.error()));

  auto reply = engine_act(actor, *options);
  if (!reply) return err(fmt::format("Routing failed: {}", reply.error()));
  switch (static_cast<EngineFormat>(reply->format)) {
    case EngineFormat::Json:
    case EngineFormat::Osrm:
      break;
    case EngineFormat::Pbf:
      return err("Unexpected protobuf response");
    default:
      return err("Unknown response format");
  }
  // The host passes the engine's bytes on as they are; the answer is read as text.
  reply->bytes = unicode::lossy_utf8(std::move(reply->bytes));
  auto result = route_result_from_answer(reply->bytes);
  if (!result) return std::move(result).take_error();
  return commands::JsonText{std::move(result.value())};
}

Answer get_route(CommandContext& c) {
  const Json& request = c.args.get("request");
  logger()->debug("Route request: ({}, {}) -> ({}, {}) via {}", request["start_lat"].get<double>(),
                  request["start_lon"].get<double>(), request["end_lat"].get<double>(),
                  request["end_lon"].get<double>(),
                  log::printable(request["costing"].get<std::string>()));
  auto& state = c.state_as<RoutingState>();
  bool engine_failed = false;
  Answer result = [&]() -> Answer {
    auto slot = state.actor.lock();
    if (!slot) return err(kPoisoned);
    if (**slot && !in_service(state, ***slot)) (*slot)->reset();
    if (!**slot) return err(kNotInitialized);
    Answer routed = route_with(***slot, request);
    if (!(**slot)->alive()) {
      // The host crashed, hung or spoke nonsense: drop it, so that is_routing_ready
      // tells the truth and the next init_routing starts a fresh engine.
      state.in_service.withdraw_if((**slot)->tag().get());
      (*slot)->reset();
      engine_failed = true;
    }
    return routed;
  }();
  if (engine_failed) set_loaded_regions(state, {});
  return result;
}

Answer get_available_routing_regions(CommandContext& c) {
  // Before the data root is set there is no tile folder to list.
  auto root = data_dir::data_root(c.app);
  if (!root) return answer(json::OrderedJson::array());
  const fs::path tiles = *root / kTilesFolder;
  std::vector<std::string> loaded;
  {
    // Copied, so that shutdown_routing on the main thread never waits for the folder listing.
    auto regions = c.state_as<RoutingState>().loaded_regions.lock();
    if (!regions) return err(kPoisoned);
    loaded = **regions;
  }
  return answer(list_routing_regions(tiles, loaded));
}

}  // namespace

std::span<const commands::CommandDef> command_rows() {
  using namespace commands::shorthand;
  using commands::state_of;
  static const std::vector<commands::CommandDef> rows = {
      {"init_routing", {optional_text("configPath")}, kTask, state_of<RoutingState>, init_routing},
      {"is_routing_ready", {}, kCall, state_of<RoutingState>, is_routing_ready},
      {"shutdown_routing", {}, kCall, state_of<RoutingState>, shutdown_routing},
      {"get_route",
       {record("request", route_request_record())},
       kTask,
       state_of<RoutingState>,
       get_route},
      {"get_available_routing_regions",
       {},
       kTask,
       state_of<RoutingState>,
       get_available_routing_regions},
  };
  return rows;
}

}  // namespace vorda::routing
