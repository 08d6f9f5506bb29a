#pragma once
// The two built-in images as raw pixels (16 by 16, RGBA, fully opaque), taken when the program
// is built from the 16 x 16 entries of config/icons/icon.ico and config/icons/tray.ico.

#include <array>
#include <string>

namespace vorda::config {

// The packaging settings' icon files, in their order, relative to config/ (all made by
// scripts/make-icons from packaging/icons/vorda-doro.svg).
inline constexpr std::array<const char*, 5> kPackagingIcons{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png",
                                                            "icons/icon.icns", "icons/icon.ico"};
// The tray's image file, whose 16 x 16 entry is the tray image.
inline constexpr const char* kTrayIconFile = "icons/tray.ico";

// The default icon of every window: the program's icon, a white map pin on blue.
const std::string& window_icon_pixels();
// The tray image (icons/tray.ico): the same pin on orange, ringed, so it differs from the window's.
const std::string& tray_icon_pixels();

}  // namespace vorda::config
