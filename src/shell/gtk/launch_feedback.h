#pragma once
// The desktop's launch feedback for a start that hands over to the running program: the
// desktop lets a window come to the front only for the launch that asked for it, and ends the
// launch's busy cursor or spinner once a window shows.

#include <functional>

#include "shell/gtk/single_instance.h"

namespace vorda::shell::gtk {

// Main thread. Runs `show` with the later start's launch id (X11) or token (Wayland) in place,
// then ends that launch's feedback; without either, just runs `show`.
void show_for_activation(const Activation& activation, const std::function<void()>& show);

// Main thread. Ends the feedback of this process's own launch, which GTK otherwise ends only
// when a first window shows: for a start that hands over and shows nothing.
void end_own_launch();

}  // namespace vorda::shell::gtk
