#pragma once
// The window and tray behaviour: the tray's show and quit items, the left click on the tray
// icon, and the `show_main_window` command that the splash page calls when start-up is done.

#include <span>
#include <string>

#include "commands/command.h"
#include "shell/app.h"

namespace vorda::window_commands {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kSplashWindow = "splashscreen";
inline constexpr const char* kTrayShowItem = "tray-show";
inline constexpr const char* kTrayQuitItem = "tray-quit";

// The main window's nudge in flight. Only one runs at a time, so that every nudge starts from
// the size the window had before and leaves it there, however many calls come at once. Read
// and written on the main thread only.
struct MainWindowNudge {
  bool running = false;
};

// Main thread. "tray-show" shows the main window; "tray-quit" ends the program with code 0.
void on_tray_menu_event(shell::App& app, const std::string& item_id);
// Main thread. A left click, on the button's release, shows the main window.
void on_tray_icon_event(shell::App& app, const std::string& event);
// Main thread. A later start of the program, which hands over to this one, shows the main
// window as the tray does: on a desktop without a tray it is the way back to a closed window.
void on_second_start(shell::App& app);

// The row of `show_main_window`.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::window_commands
