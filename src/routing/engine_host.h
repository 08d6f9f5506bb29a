#pragma once
// The engine host process: Node running engine_host/host.js, which loads the engine package.
// Requests go to its standard input as JSON lines; answers come back as JSON lines on its file
// descriptor 3 (the engine writes its own log lines to standard output, which is passed on to
// our standard error).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "routing/engine.h"
#include "support/result.h"

namespace vorda::routing {

// How long the host may take to load the engine, and to answer one route. A host that takes
// longer is taken for hung: it is killed and the call fails.
inline constexpr std::chrono::seconds kEngineStartTimeout{60};
inline constexpr std::chrono::seconds kEngineAnswerTimeout{60};

// The setting that names the host script.
inline constexpr const char* kEngineHostVariable = "VORDA_ROUTING_ENGINE_HOST";

struct EngineHostOptions {
  std::filesystem::path script;  // host.js
  std::string node = "node";     // looked up on PATH
  std::chrono::milliseconds start_timeout = kEngineStartTimeout;
  std::chrono::milliseconds answer_timeout = kEngineAnswerTimeout;
};

// VORDA_ROUTING_ENGINE_HOST when set; else engine_host/host.js beside the program, when there;
// else the host in the source tree the program was built from.
std::filesystem::path default_engine_host_script();
EngineHostOptions engine_host_options_from_environment();

// Starts a host and loads the engine in it, with explicit options (tests use short time-outs
// and stand-in hosts). engine_actor_new uses the options from the environment.
Result<std::unique_ptr<EngineActor>> start_engine_host(const EngineConfig& config,
                                                       const EngineHostOptions& options);

}  // namespace vorda::routing
