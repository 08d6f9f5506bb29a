#pragma once
// The two built-in images as raw pixels (16 by 16, RGBA, fully opaque).

#include <string>

namespace vorda::config {

// The default icon of every window: a white map pin on blue.
const std::string& window_icon_pixels();
// The tray image: a white pin on orange, with a ring for small sizes.
const std::string& tray_icon_pixels();

}  // namespace vorda::config
