/*
 * Keeps each setting and handler in a public field without a lock, a later call replacing the
 * earlier value; the handlers run only when someone calls the stored function.
 */
#include "shell/headless/tray_headless.h"

namespace vorda::shell {

void HeadlessTray::set_tooltip(const std::string& text) { tooltip = text; }
void HeadlessTray::set_menu(std::vector<TrayMenuItem> items) { menu = std::move(items); }
void HeadlessTray::set_show_menu_on_left_click(bool show) { menu_on_left_click = show; }
void HeadlessTray::on_menu_event(std::function<void(const std::string&)> handler) {
  menu_handler = std::move(handler);
}
void HeadlessTray::on_icon_event(std::function<void(const std::string&)> handler) {
  icon_handler = std::move(handler);
}

}  // namespace vorda::shell
