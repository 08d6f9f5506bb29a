#pragma once
// The set-up handler, called once on the main thread when the event loop starts, right after
// the shell has created the configuration's windows and tray icon.

#include "shell/app.h"
#include "support/result.h"

namespace vorda::startup {

Status setup_app(shell::App& app);

}  // namespace vorda::startup
