#pragma once
// The one window-event handler: a close request hides the window and cancels the close, so no
// window ever ends the program.

#include "shell/window.h"

namespace vorda::startup {

void on_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace vorda::startup
