/*
 * Gathers identity constants, build values, icons, windows, policy and grants into one Context for
 * the shell. Small helpers make the plugin settings, the build settings and the asset callbacks,
 * and generate_context puts them together. A development server address that does not parse ends
 * the whole build with an exception.
 */
#include "config/context.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "config/build_settings.h"
#include "config/csp.h"
#include "config/grants.h"
#include "config/icons.h"
#include "config/windows.h"
#include "support/identity.h"

namespace vorda::config {

namespace {

// Joined to the service base by plain concatenation, so the doubled braces stay in the endpoint as
// placeholders.
constexpr const char* kUpdatePath =
    "/api/v1/desktop/updates/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}";

json::Json plugin_settings() {
  json::Json updater = json::Json::object();
  updater["endpoints"] = json::Json::array({std::string(identity::kServiceBase) + kUpdatePath});
  updater["pubkey"] = kUpdaterPubkey;
  updater["requireSignedVersion"] = true;
  updater["windows"] = {{"installMode", "passive"}};
  return json::Json{{"updater", std::move(updater)}};
}

BuildSettings build_settings() {
  BuildSettings build;
  // Without a configured server the optional stays empty, and nothing is parsed or thrown.
  if (kDevServerUrl) {
    auto parsed = url::parse(*kDevServerUrl);
    if (!parsed) throw std::runtime_error(parsed.error());
    build.dev_server = std::move(*parsed);
  }
  build.frontend_dist = kFrontendDist;
  return build;
}

// Both callbacks hold their own copy of assets, so they stay valid after generate_context returns.
// The hashes are copied from views into owned strings, as the callback's result type asks.
shell::AssetSource asset_source(EmbeddedAssets assets) {
  return {[assets](std::string_view path) { return assets.get(path); },
          [assets](std::string_view path) {
            auto hashes = assets.page_script_hashes(path);
            return std::vector<std::string>(hashes.begin(), hashes.end());
          }};
}

}  // namespace

Context generate_context(EmbeddedAssets assets) {
  Context c;
  c.product_name = identity::kProductName;
  c.version = identity::kVersion;
  c.identifier = identity::kIdentifier;
  c.global_script_interface = true;
  c.shell.windows = configured_windows();
  c.shell.content_security_policy = content_security_policy();
  c.build = build_settings();
  // Has to follow build_settings(), which fills dev_server; in a release build the shell's value
  // keeps its default.
  if (c.build.dev_server) c.shell.dev_server = c.build.dev_server->text;

  shell::TrayConfig tray;
  tray.id = "main";  // the configuration names none; the shell's default id
  tray.icon_path = kTrayIconFile;
  tray.icon = tray_icon_pixels();
  tray.menu_on_left_click = true;
  c.shell.tray = std::move(tray);
  c.shell.window_icon = window_icon_pixels();
  c.shell.authority = capability_grants();
  c.shell.assets = asset_source(assets);

  c.packaging.icons.assign(kPackagingIcons.begin(), kPackagingIcons.end());
  c.plugin_settings = plugin_settings();

  c.package.name = identity::kProductName;
  c.package.version = identity::kVersion;
  // Taken from separate number constants, not parsed from the version text, so the two must be
  // changed together.
  c.package.semver = {identity::kVersionMajor, identity::kVersionMinor, identity::kVersionPatch};
  c.package.authors = identity::kProductName;
  c.package.description = std::string(identity::kProductName) +
                          " Desktop - Offline-capable disaster preparedness mapping";
  c.package.package_name = "vorda-maps-desktop";
  return c;
}

}  // namespace vorda::config
