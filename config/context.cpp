#include "config/context.h"

#include <charconv>
#include <stdexcept>

#include "config/build_settings.h"
#include "config/csp.h"
#include "config/icons.h"
#include "config/windows.h"

namespace vorda::config {

namespace {

constexpr const char* kVersionText = "1.3.0";
constexpr const char* kUpdatePath =
    "/api/v1/desktop/updates/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}";

// "MAJOR.MINOR.PATCH" with no pre-release part and no build metadata.
SemVer parse_version(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') throw std::runtime_error("invalid version text");
      ++at;
    }
    // Leading zeros are not allowed in a version number.
    if (at != end && *at == '0' && at + 1 != end && at[1] != '.')
      throw std::runtime_error("invalid version text");
    auto [next, ec] = std::from_chars(at, end, *parts[i]);
    if (ec != std::errc() || next == at) throw std::runtime_error("invalid version text");
    at = next;
  }
  if (at != end) throw std::runtime_error("invalid version text");
  return v;
}

json::Json plugin_settings() {
  json::Json updater = json::Json::object();
  updater["endpoints"] = json::Json::array({std::string(kServiceBase) + kUpdatePath});
  updater["pubkey"] = kUpdaterPubkey;
  updater["requireSignedVersion"] = true;
  updater["windows"] = {{"installMode", "passive"}};
  return json::Json{{"updater", std::move(updater)}};
}

}  // namespace

Context generate_context(EmbeddedAssets assets) {
  Context c;
  c.product_name = "Vorda Doro";
  c.version = kVersionText;
  c.identifier = "ruz.irozidavo.zevivir";
  c.windows = configured_windows();
  c.content_security_policy = content_security_policy();
  c.global_script_interface = true;

  TrayConfig tray;
  tray.id = "main";  // the configuration names none; the shell's default id
  tray.icon_path = "icons/tray.ico";
  tray.icon = tray_icon_pixels();
  tray.menu_on_left_click = true;
  c.tray = std::move(tray);

  c.plugin_settings = plugin_settings();
  c.assets = assets;

  c.package.name = "Vorda Doro";
  c.package.version = kVersionText;
  c.package.semver = parse_version(kVersionText);
  c.package.authors = "Vorda Doro";
  c.package.description = "Vorda Doro Desktop - Offline-capable disaster preparedness mapping";
  c.package.package_name = "vorda-maps-desktop";

  c.window_icon = window_icon_pixels();
  return c;
}

}  // namespace vorda::config
