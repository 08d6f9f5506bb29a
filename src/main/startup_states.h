#pragma once

#include "shell/app.h"

namespace vorda::startup {

// Registers the states that exist from the start, empty, in their fixed order: the four of the
// modules, then the main window's nudge.
void register_startup_states(shell::App& app);

}  // namespace vorda::startup
