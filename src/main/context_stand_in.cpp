// A stand-in for the application context while the configuration and the embedded interface
// are not part of the build: the two windows and the policy, and two tiny pages. Linked only
// when config/ has no sources of its own.

#include "config/context.h"

namespace vorda::config {
namespace {

// The script sits at its own path, so get() must keep answering /splash.js or this page never asks
// for the main window.
constexpr std::string_view kSplash =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vorda Doro</title></head>"
    "<body><p>Starting Vorda Doro</p><script src=\"/splash.js\"></script></body></html>";
constexpr std::string_view kSplashScript =
    "window.__VORDA__.core.invoke('show_main_window').catch((e) => console.error(e));";
constexpr std::string_view kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vorda Doro</title></head>"
    "<body><h1>Vorda Doro</h1></body></html>";
// Keep in step with the paths compared in EmbeddedAssets::get; nothing else ties the two lists
// together.
constexpr std::string_view kPaths[] = {"/index.html", "/splashscreen.html", "/splash.js"};

}  // namespace

// Compares the whole path, leading slash included: "/index.html" yields the page, while
// "index.html" or "/" yields nullopt. Each hit is a fresh copy.
std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  if (path == "/index.html") return std::string(kIndex);
  if (path == "/splashscreen.html") return std::string(kSplash);
  if (path == "/splash.js") return std::string(kSplashScript);
  return std::nullopt;
}
std::span<const std::string_view> EmbeddedAssets::paths() const { return kPaths; }
// Browsers ignore 'unsafe-inline' in script-src once a hash stands beside it, and the policy below
// relies on that keyword.
std::span<const std::string_view> EmbeddedAssets::all_script_hashes() const { return {}; }
std::span<const std::string_view> EmbeddedAssets::page_script_hashes(std::string_view) const {
  return {};
}

Context generate_context(EmbeddedAssets assets) {
  Context c;
  c.identifier = "ruz.irozidavo.zevivir";
  c.product_name = "Vorda Doro";
  c.package = {"Vorda Doro", "1.3.0"};
  // Values are matched to fields by position, so reordering WindowConfig changes their meaning
  // here. The splash window passes nullopt where this one has 800 and 600.
  WindowConfig main{"main", "index.html", "Vorda Doro", 1280,  800,  800,
                    600,    true,         true,         false, true, true};
  WindowConfig splash{"splashscreen",
                      "splashscreen.html",
                      "Vorda Doro",
                      1280,
                      720,
                      std::nullopt,
                      std::nullopt,
                      true,
                      false,
                      true,
                      false,
                      true};
  c.windows = {main, splash};
  // connect-src is what lets page code fetch from the localfile scheme; resource kinds without a
  // directive of their own fall back to 'self'.
  c.content_security_policy =
      "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; connect-src 'self' "
      "ipc: ipc://localhost localfile://localhost;";
  c.plugin_settings = json::Json::object();
  c.assets = std::move(assets);
  return c;
}

}  // namespace vorda::config
