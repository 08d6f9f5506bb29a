#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with a com.canonical.dbusmenu menu.
// Activate (the left click) reaches the icon handler. The item follows the name of the
// StatusNotifierWatcher (the panel's tray host): it registers whenever an owner appears, also
// when the host starts after the program or restarts; until then nothing shows, and without a
// session bus nothing ever does.
//
// Nothing here waits for the bus: every call is asynchronous, dispatched on the main context
// that is the thread default of the thread that makes the tray (the GTK main loop's); the
// handlers run there.

#include <memory>
#include <string>

#include "shell/tray.h"

namespace vorda::shell::gtk {

inline constexpr const char* kSniItemPath = "/StatusNotifierItem";
inline constexpr const char* kSniMenuPath = "/MenuBar";

// What the item tells the tray host about itself.
struct SniItem {
  std::string id;         // the application's, which hosts keep settings under
  std::string icon_name;  // looked up in the desktop's icon theme
  std::string title;      // until a tooltip is set
  std::string pixels;     // 16 by 16 RGBA: the picture where the theme has no icon of that name
};

// Returns at once; the item goes on the bus when the bus answers.
std::unique_ptr<Tray> make_sni_tray(SniItem item);

}  // namespace vorda::shell::gtk
