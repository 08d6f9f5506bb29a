/*
 * Puts a later start's launch id in place on the display, shows the window, then reports the
 * launch as complete. The kind of display is asked at run time, since one build may hold both
 * backends, and each takes only its own kind of id.
 */
#include "shell/gtk/launch_feedback.h"

// Alone in this file: the X11 headers define names (Status among them) that our headers use.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vorda::shell::gtk {

void show_for_activation(const Activation& activation, const std::function<void()>& show) {
  GdkDisplay* display = gdk_display_get_default();
  bool launched = false;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display) && !activation.startup_id.empty()) {
    gdk_x11_display_set_startup_notification_id(display, activation.startup_id.c_str());
    launched = true;
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display) && !activation.activation_token.empty()) {
    gdk_wayland_display_set_startup_notification_id(display, activation.activation_token.c_str());
    launched = true;
  }
#endif
  show();
  // Without an id or token no launch was taken over, so there is none to end.
  if (launched) gdk_notify_startup_complete();
}

void end_own_launch() { gdk_notify_startup_complete(); }

}  // namespace vorda::shell::gtk
