#pragma once
// The tray icon created from the configuration, with its menu.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::shell {

class TrayMenuItem {
 public:
  std::string id;
  std::string text;
};

// Tray icon events as the icon handler receives them: "<kind>:<button>:<state>" for clicks
// ("click:left:up", "click:right:down", "double-click:left:down"), "enter", "leave", "move".
inline constexpr std::string_view kTrayLeftClickUp = "click:left:up";

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_tooltip(const std::string& text) = 0;
  virtual void set_menu(std::vector<TrayMenuItem> items) = 0;
  virtual void set_show_menu_on_left_click(bool show) = 0;
  // Handlers run on the main thread.
  virtual void on_menu_event(std::function<void(const std::string& item_id)> handler) = 0;
  virtual void on_icon_event(std::function<void(const std::string& event)> handler) = 0;
};

}  // namespace vorda::shell
