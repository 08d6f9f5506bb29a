#pragma once
// The application context: the built-in configuration (identity, package facts, plugin settings)
// and what the shell runs with (windows, content-security policy, tray, icons, grants, the
// embedded web interface). Built once at start, on a thread with an 8 MiB stack.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.h"
#include "shell/shell_config.h"
#include "support/json.h"
#include "support/url.h"

namespace vorda::config {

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

// What only building and developing the program use.
struct BuildSettings {
  std::optional<url::Url> dev_server;  // absent in a release build
  std::filesystem::path frontend_dist;
};

// The packaging settings: nothing reads them at run time; every other one keeps its default.
struct PackagingSettings {
  std::vector<std::string> icons;  // in the configuration's order
};

struct Context {
  std::string identifier;
  std::string product_name;
  std::string version;
  PackageInfo package;
  bool global_script_interface = true;  // every page gets window.__VORDA__
  PackagingSettings packaging;
  json::Json plugin_settings;  // by plugin name ("updater": {...}, ...)
  BuildSettings build;
  shell::ShellConfig shell;  // handed to the shell when it runs
};

// Builds the context; the shell serves the web interface from `assets`. Throws when a built-in
// value does not parse (the development server's address).
Context generate_context(EmbeddedAssets assets);

}  // namespace vorda::config
