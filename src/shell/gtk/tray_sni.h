#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with a com.canonical.dbusmenu menu.
// Activate (the left click) reaches the icon handler; without a StatusNotifierWatcher on the bus
// no tray exists and the tray step is skipped.
//
// The D-Bus calls are dispatched on the main context that is the thread default of the thread
// that makes the tray (the GTK main loop's); the handlers run there.

#include <memory>
#include <string>

#include "shell/tray.h"

namespace vorda::shell::gtk {

inline constexpr const char* kSniItemPath = "/StatusNotifierItem";
inline constexpr const char* kSniMenuPath = "/MenuBar";

// Null when the session bus has no StatusNotifierWatcher. `icon` holds the image as 16 by 16
// RGBA pixels.
std::unique_ptr<Tray> make_sni_tray(const std::string& id, const std::string& icon);

}  // namespace vorda::shell::gtk
