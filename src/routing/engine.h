#pragma once
// The routing engine behind one interface. The engine itself runs in a child process (Node with
// the engine package, see engine_host/host.js); these calls are all the core knows of it.
//
// Every call here blocks its caller until the engine answers or a time-out passes; call them from
// a task (command tasks run on the runtime's blocking pool), never on the main thread. An
// EngineActor is not safe for concurrent use: RoutingState's `actor` lock serialises every call on
// it.

#include <memory>
#include <string>
#include <string_view>

#include "routing/process_stop.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::routing {

// The engine's configuration tree, built from the configuration text.
struct EngineConfig {
  json::Json tree;
};

// The engine's answer formats, numbered as the engine numbers them.
enum class EngineFormat : int { Json = 0, Gpx = 1, Osrm = 2, Pbf = 3, Geotiff = 4, Mvt = 5 };

// The engine's actions by number; only route is served.
inline constexpr int kActionRoute = 1;

struct EngineAnswer {
  std::string bytes;
  int format = static_cast<int>(EngineFormat::Json);
};

// The engine's parsed request options for one action. Serialised as compact JSON
// {"action":"route","request":{...}}, which is also what the engine host receives.
struct EngineOptions {
  std::string action;
  json::Json request;
};

// The one owned handle of a loaded engine.
class EngineActor {
 public:
  virtual ~EngineActor() = default;
  // Runs the action of the serialised options and gives the answer, or the engine's error text.
  virtual Result<EngineAnswer> act(std::string_view options) = 0;
  // False once the engine process has failed (crashed, hung or spoke nonsense); such an actor
  // answers nothing more and is to be replaced.
  virtual bool alive() const = 0;
  // Ends the engine's process at once; the one thing that may be done from another thread while
  // a call in act() runs (that call then fails). The handle outlives the actor.
  virtual std::shared_ptr<const ProcessStop> stop_handle() const = 0;
};

// Fails with "Could not parse json, error at offset: {}" or "Json is not an object or array".
Result<EngineConfig> engine_config_from_json(std::string_view text);

// Starts an engine over the configuration; fails with the engine's text ("Failed to load tileset"
// when the tile folder holds no tiles). Implemented by the engine host (engine_host.cpp).
Result<std::unique_ptr<EngineActor>> engine_actor_new(const EngineConfig& config);

// Parses a JSON request for an action into serialised options.
Result<std::string> engine_request_to_options(std::string_view request, int action);

Result<EngineOptions> decode_options(std::string_view serialised);
std::string encode_options(const EngineOptions& options);

Result<EngineAnswer> engine_act(EngineActor& actor, std::string_view options);

}  // namespace vorda::routing
