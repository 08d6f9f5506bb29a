#pragma once
// The two windows of the configuration, in order: `main`, `splashscreen`.

#include <vector>

#include "config/context.h"

namespace vorda::config {

std::vector<WindowConfig> configured_windows();

}  // namespace vorda::config
