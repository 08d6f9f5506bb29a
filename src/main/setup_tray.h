#pragma once
// The set-up handler's steps after the data step: the tray icon's tooltip, menu and handlers,
// and the one-time start with the log-on.

#include "shell/app.h"
#include "support/paths.h"
#include "support/result.h"

namespace vorda::startup {

inline constexpr const char* kAutostartMarker = paths::kAutostartMarkerName;

// Gives the tray icon `main` its tooltip, menu and handlers; without the icon, nothing.
Status setup_tray(shell::App& app);

// Registers the program to start with the log-on once per user: the marker file in the
// configuration folder records that it was done, so a user who turns it off keeps it off.
void enable_autostart_on_first_run(shell::App& app);

}  // namespace vorda::startup
