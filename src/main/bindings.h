#pragma once

#include "shell/command.h"

namespace vorda::startup {

// Binds the bodies of every module to the command table.
void bind_all_commands(commands::Binder& binder);

}  // namespace vorda::startup
