#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with a com.canonical.dbusmenu menu.
// Activate (the left click) reaches the icon handler; without a StatusNotifierWatcher on the bus
// no tray exists and the tray step is skipped.

#include <memory>
#include <string>

#include "shell/shell.h"

namespace vorda::shell::gtk {

// Null when the session bus has no StatusNotifierWatcher. `icon` holds the image bytes.
std::unique_ptr<Tray> make_sni_tray(const std::string& id, const std::string& icon);

}  // namespace vorda::shell::gtk
