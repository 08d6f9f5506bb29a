#include "shell/gtk/tray_sni.h"

namespace vorda::shell::gtk {

// Filled in with the StatusNotifierItem.
std::unique_ptr<Tray> make_sni_tray(const std::string&, const std::string&) { return nullptr; }

}  // namespace vorda::shell::gtk
