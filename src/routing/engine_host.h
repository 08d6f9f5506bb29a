#pragma once
// The engine host process: our program vorda-doro-engine-host (engine_host/host_main.cpp), which
// loads the engine library of the npm package and answers in the frames of engine_frames.h.
// Requests go to its standard input; answers come back on its descriptor 3 (the engine writes its
// own log lines to standard output, which is passed on to our standard error).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "routing/engine.h"
#include "support/result.h"

namespace vorda::routing {

// How long the host may take to load the engine, and to answer one route. A host that takes
// longer is taken for hung: it is killed and the call fails.
inline constexpr std::chrono::seconds kEngineStartTimeout{60};
inline constexpr std::chrono::seconds kEngineAnswerTimeout{60};

// The setting that names the host program.
inline constexpr const char* kEngineHostVariable = "VORDA_ROUTING_ENGINE_HOST";

struct EngineHostOptions {
  std::filesystem::path program;       // the host program
  std::vector<std::string> arguments;  // given to it after its name
  std::chrono::milliseconds start_timeout = kEngineStartTimeout;
  std::chrono::milliseconds answer_timeout = kEngineAnswerTimeout;
};

// VORDA_ROUTING_ENGINE_HOST when set; else vorda-doro-engine-host beside the program, when there;
// else the host of the build the program comes from.
std::filesystem::path default_engine_host_program();
EngineHostOptions engine_host_options_from_environment();

// Starts a host and loads the engine in it, with explicit options (tests use short time-outs
// and stand-in hosts). engine_actor_new uses the options from the environment.
Result<std::unique_ptr<EngineActor>> start_engine_host(const EngineConfig& config,
                                                       const EngineHostOptions& options);

}  // namespace vorda::routing
