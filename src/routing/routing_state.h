#pragma once
// The routing engine and what the routing commands share. Three separate locks; no command
// holds two of them.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/poison_lock.h"

namespace vorda::routing {

// The loaded routing engine; its implementation lives with the engine binding.
class EngineActor {
 public:
  virtual ~EngineActor() = default;
};

struct RoutingState {
  PoisonLock<std::vector<std::string>> loaded_regions;
  PoisonLock<std::unique_ptr<EngineActor>> actor;
  PoisonLock<std::optional<std::filesystem::path>> config_path;
};

}  // namespace vorda::routing
