#pragma once

#include "shell/app.h"

namespace vorda::startup {

// Registers the four states that exist from the start, empty, in their fixed order.
void register_startup_states(shell::App& app);

}  // namespace vorda::startup
