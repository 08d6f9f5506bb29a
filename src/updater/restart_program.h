#pragma once
// Which program starts again in place of this one: after an update the running binary is the
// old version's, so a restart and the log-on entry must name the version `current` names.

#include <filesystem>

#include "updater/install_layout.h"

namespace vorda::updater {

// A program started from an installed version runs `current/vorda-doro` again, so a restart
// after an update starts the new version (`self` still names the old binary after the switch);
// any other program runs `self` again.
std::filesystem::path restart_program(const InstallLayout& layout,
                                      const std::filesystem::path& self = "/proc/self/exe");

}  // namespace vorda::updater
