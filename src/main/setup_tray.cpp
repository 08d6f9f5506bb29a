/*
 * Wires the tray icon to the window commands and registers the log-on start once. The marker file
 * carries that fact from one run to the next.
 */
#include "main/setup_tray.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "main/window_commands.h"
#include "support/identity.h"

namespace vorda::startup {

namespace fs = std::filesystem;

Status setup_tray(shell::App& app) {
  std::vector<shell::TrayMenuItem> menu{
      {window_commands::kTrayShowItem, fmt::format("Open {}", identity::kProductName)},
      {window_commands::kTrayQuitItem, fmt::format("Quit {}", identity::kProductName)},
  };
  shell::Tray* tray = app.shell().tray("main");
  if (!tray) return {};
  tray->set_tooltip(identity::kProductName);
  tray->set_menu(std::move(menu));
  // A left click shows the main window; the menu stays on the other button.
  tray->set_show_menu_on_left_click(false);
  // Both handlers hold app by reference, so it must outlive the tray.
  tray->on_menu_event(
      [&app](const std::string& id) { window_commands::on_tray_menu_event(app, id); });
  tray->on_icon_event(
      [&app](const std::string& event) { window_commands::on_tray_icon_event(app, event); });
  return {};
}

void enable_autostart_on_first_run(shell::App& app) {
  auto& autostart = app.shell().autostart();
  auto registered = autostart.is_enabled();
  // A failed query goes on to the marker, just as a "no" does.
  if (registered && *registered) return;
  const fs::path folder = app.shell().folders().config;
  // With no folder to hold the marker, every start would register again.
  if (folder.empty()) return;
  const fs::path marker = folder / kAutostartMarker;
  std::error_code ec;
  // Its metadata can be read: registered once before.
  (void)fs::status(marker, ec);
  // A missing marker sets ec as well, which is the first-run case.
  if (!ec) return;
  (void)autostart.enable();
  fs::create_directories(folder, ec);
  // Written whatever enable() returned, so a failed registration is not repeated at the next
  // start.
  std::ofstream(marker, std::ios::binary | std::ios::trunc);
}

}  // namespace vorda::startup
