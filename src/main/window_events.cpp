/*
 * Turns a close request into a hide and passes over other event kinds.
 */
#include "main/window_events.h"

namespace vorda::startup {

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  window.hide();
  event.prevent_close = true;
}

}  // namespace vorda::startup
