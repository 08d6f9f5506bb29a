#pragma once
// The shell's own small commands: version, restart, online check and the credential store.

#include "shell/command.h"

namespace vorda::app_commands {

inline constexpr const char* kCredentialService = "var.odaveduru.dev";
inline constexpr const char* kProbeAccount = "vorda-probe";

void bind(commands::Binder& binder);

}  // namespace vorda::app_commands
