#pragma once
// The two built-in images as raw pixels (16 by 16, RGBA, fully opaque), taken when the program
// is built from the 16 x 16 entries of config/icons/icon.ico and config/icons/tray.ico.

#include <string>

namespace vorda::config {

// The default icon of every window: the program's icon, a white map pin on blue.
const std::string& window_icon_pixels();
// The tray image (icons/tray.ico): the same pin on orange, ringed, so it differs from the window's.
const std::string& tray_icon_pixels();

}  // namespace vorda::config
