#pragma once
// The plugins of the shell's core and the simple plugins that need no toolkit: application
// facts, events, paths, resources, menus, the tray, operating-system facts and the key-value
// store. Each operation answers once through the call's responder.

#include <filesystem>

#include "shell/app.h"
#include "shell/folders.h"
#include "shell/plugin_host.h"
#include "shell/resources.h"
#include "shell/runtime.h"

namespace vorda::shell::plugins {

// Where the program's own files lie: the program folder and its resources.
struct ProgramFolders {
  std::filesystem::path program;    // the folder of the running program
  std::filesystem::path resources;  // <program>/resources
};
ProgramFolders program_folders();

// version, name, identifier, bundle_type, shell_version, supports_multiple_windows and the
// listener bookkeeping of the application events.
Plugin make_app_plugin(const ProgramFolders& program);
// emit, emit_to, listen, unlisten.
Plugin make_event_plugin(App& app);
// The path rules and the per-user folders.
Plugin make_path_plugin(const Folders& folders, const ProgramFolders& program);
// close: a resource of the calling page goes.
Plugin make_resources_plugin(ResourceTable& resources);
// Menus as the pages build them, kept as resources of the page.
Plugin make_menu_plugin(ResourceTable& resources);
// The tray icon of the configuration (id "main").
Plugin make_tray_plugin(Shell& shell, ResourceTable& resources);
Plugin make_os_plugin();
// is_enabled, enable, disable: start with the log-on, through the shell's autostart interface
// (which holds the launch arguments).
Plugin make_autostart_plugin(Shell& shell);
// Key-value store files in `folder`, opened by the pages as resources; the files are read and
// written on the runtime's blocking pool.
Plugin make_store_plugin(std::filesystem::path folder, ResourceTable& resources, Runtime& runtime);

}  // namespace vorda::shell::plugins
