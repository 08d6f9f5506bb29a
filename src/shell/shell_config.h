#pragma once
// What the desktop shell runs with: the windows to open, the tray, the window icon, the page
// policy, the grants that decide the pages' calls and the web interface to serve. The
// configuration fills it in once at start; the shell only reads it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_source.h"
#include "shell/authority.h"

namespace vorda::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // an application page ("index.html")
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool focus = true;
};

struct TrayConfig {
  std::string id;         // "main"
  std::string icon_path;  // "icons/tray.ico"
  std::string icon;       // the icon's pixels (see kIconSide)
  bool menu_on_left_click = true;
};

// Both built-in images: 16 by 16 pixels, RGBA, rows from the top, fully opaque.
inline constexpr int kIconSide = 16;
inline constexpr std::size_t kIconBytes = std::size_t{kIconSide} * kIconSide * 4;

struct ShellConfig {
  std::vector<WindowConfig> windows;  // in configuration order: main, splashscreen
  std::string content_security_policy;
  std::optional<TrayConfig> tray;
  std::string window_icon;  // the default window icon's bytes
  Authority authority;      // the grants that decide every plugin call of the pages
  AssetSource assets;
  // A development build's page source ("http://localhost:3000/"): the windows load their pages
  // from there, and its origin counts as the program's own. Never set in a release build.
  std::optional<std::string> dev_server;
};

}  // namespace vorda::shell
