#pragma once
// The two windows of the configuration, in order: `main`, `splashscreen`.

#include <vector>

#include "shell/shell_config.h"

namespace vorda::config {

std::vector<shell::WindowConfig> configured_windows();

}  // namespace vorda::config
