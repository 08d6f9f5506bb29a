#pragma once
// A tray icon without a display: tests read its settings and call its handlers themselves.

#include <functional>
#include <string>
#include <vector>

#include "shell/tray.h"

namespace vorda::shell {

class HeadlessTray : public Tray {
 public:
  void set_tooltip(const std::string& text) override;
  void set_menu(std::vector<TrayMenuItem> items) override;
  void set_show_menu_on_left_click(bool show) override;
  void on_menu_event(std::function<void(const std::string&)> handler) override;
  void on_icon_event(std::function<void(const std::string&)> handler) override;

  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string&)> menu_handler;
  std::function<void(const std::string&)> icon_handler;
};

}  // namespace vorda::shell
