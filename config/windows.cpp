/*
 * Builds the list of start-up windows afresh on each call, with the main one hidden and the splash
 * one visible, so that the splash page is what the user sees first.
 */
#include "config/windows.h"

#include "support/identity.h"

namespace vorda::config {

std::vector<shell::WindowConfig> configured_windows() {
  std::vector<shell::WindowConfig> windows;
  windows.reserve(2);

  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = identity::kProductName;
  main.width = 1280;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  main.center = true;
  main.resizable = true;
  main.visible = false;  // shown when the splash page asks for it
  main.decorations = true;
  windows.push_back(std::move(main));

  shell::WindowConfig splash;
  splash.label = "splashscreen";
  splash.url = "splashscreen.html";
  splash.title = identity::kProductName;
  splash.width = 1280;
  splash.height = 720;
  splash.center = true;
  // The splash window sets no minimum size, as the user cannot resize it.
  splash.resizable = false;
  splash.visible = true;
  splash.decorations = false;
  windows.push_back(std::move(splash));

  return windows;
}

}  // namespace vorda::config
