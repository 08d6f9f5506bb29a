#pragma once
// The application context: the built-in configuration (identity, windows, content-security
// policy, tray icon, plugin settings), the embedded web interface, icons and package facts.
// Built once at start, on a thread with an 8 MiB stack.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/grants.h"
#include "support/json.h"

namespace vorda::config {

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
inline constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct PackageInfo {
  std::string name;     // "Vorda Doro"
  std::string version;  // "1.3.0"
  SemVer semver;        // the parts of `version`
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;
  PackageInfo package;
  std::vector<WindowConfig> windows;  // in configuration order: main, splashscreen
  std::string content_security_policy;
  bool global_script_interface = true;  // every page gets window.__VORDA__
  std::optional<TrayConfig> tray;
  std::string window_icon;     // the default window icon's bytes
  json::Json plugin_settings;  // by plugin name ("updater": {...}, ...)
  Authority authority;         // the grants that decide every plugin call of the pages
  EmbeddedAssets assets;
};

// Builds the context from the asset provider.
Context generate_context(EmbeddedAssets assets);

}  // namespace vorda::config
