/*
 * Guards one shared pointer with a mutex and tells engines apart by address alone.
 */
#include "routing/engine_in_service.h"

namespace vorda::routing {

void EngineInService::publish(std::shared_ptr<const EngineTag> engine) {
  std::lock_guard lock(mutex_);
  engine_ = std::move(engine);
}

std::shared_ptr<const EngineTag> EngineInService::withdraw() {
  std::lock_guard lock(mutex_);
  return std::move(engine_);
}

// A late call for an engine that has since been replaced leaves the newer one in service.
void EngineInService::withdraw_if(const EngineTag* engine) {
  std::lock_guard lock(mutex_);
  if (engine_.get() == engine) engine_.reset();
}

bool EngineInService::ready() const {
  std::lock_guard lock(mutex_);
  return engine_ != nullptr;
}

bool EngineInService::serves(const EngineTag* engine) const {
  std::lock_guard lock(mutex_);
  // Without the null test, a null `engine` would match an empty slot.
  return engine != nullptr && engine_.get() == engine;
}

}  // namespace vorda::routing
