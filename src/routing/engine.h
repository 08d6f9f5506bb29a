#pragma once
// The routing engine behind one interface. The engine itself runs in a child process (our engine
// host, see engine_host.h); these calls are all the core knows of it.
//
// Every call here blocks its caller until the engine answers or a time-out passes; call them from
// a task (command tasks run on the runtime's blocking pool), never on the main thread. An
// EngineActor is not safe for concurrent use: RoutingState's `actor` lock serialises every call on
// it.

#include <memory>
#include <string>
#include <string_view>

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

// The engine's request options for one action: the engine request text, which goes to the
// engine as it is (the host parses it once, inside the engine).
struct EngineOptions {
  int action = kActionRoute;
  std::string request;
};

// Names one engine for as long as anyone holds it: unlike the actor's address, which a later
// actor may be given, it never comes to name another engine.
struct EngineTag {};

// The one owned handle of a loaded engine.
class EngineActor {
 public:
  virtual ~EngineActor() = default;
  // Runs the action of the options and gives the answer, or the engine's error text.
  virtual Result<EngineAnswer> act(const EngineOptions& options) = 0;
  // False once the engine process has failed (crashed, hung or spoke nonsense); such an actor
  // answers nothing more and is to be replaced.
  virtual bool alive() const = 0;
  // May be read from any thread; the tag outlives the actor.
  virtual std::shared_ptr<const EngineTag> tag() const = 0;
};

// Fails with "Could not parse json, error at offset: {}" or "Json is not an object or array".
Result<EngineConfig> engine_config_from_json(std::string_view text);

// Starts an engine over the configuration; fails with the engine's text ("Failed to load tileset"
// when the tile folder holds no tiles). Implemented by the engine host (engine_host.cpp).
Result<std::unique_ptr<EngineActor>> engine_actor_new(const EngineConfig& config);

// The options of an action over a JSON request text of ours (engine_request_text); fails on an
// action the engine host does not serve. The text is not parsed here: the engine parses it.
Result<EngineOptions> engine_request_to_options(std::string request, int action);

// The name of a served action in the host's frames ("route"), or null.
const char* engine_action_name(int action);

Result<EngineAnswer> engine_act(EngineActor& actor, const EngineOptions& options);

}  // namespace vorda::routing
