#pragma once
// The plugin interface, under the names the GTK shell's plugins use.

#include "shell/plugin_host.h"

namespace vorda::shell::gtk {

using shell::Plugin;
using shell::PluginHost;
using shell::PluginOperation;

}  // namespace vorda::shell::gtk
