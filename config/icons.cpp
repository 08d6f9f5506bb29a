/*
 * Wraps the pixel arrays built into the program as strings, each copied once on the first call and
 * then handed out by reference for the rest of the run.
 */
#include "config/icons.h"

#include "shell/shell_config.h"

namespace vorda::config {

// Written by tools/icon_gen from the icon files (config/CMakeLists.txt).
namespace generated {
extern const unsigned char kWindowIconPixels[shell::kIconBytes];
extern const unsigned char kTrayIconPixels[shell::kIconBytes];
}  // namespace generated

const std::string& window_icon_pixels() {
  // The length is given explicitly, since a zero byte among the pixels would otherwise end the
  // string early.
  static const std::string pixels(reinterpret_cast<const char*>(generated::kWindowIconPixels),
                                  shell::kIconBytes);
  return pixels;
}

const std::string& tray_icon_pixels() {
  static const std::string pixels(reinterpret_cast<const char*>(generated::kTrayIconPixels),
                                  shell::kIconBytes);
  return pixels;
}

}  // namespace vorda::config
