#pragma once
// The plugins that start-up registers, in its order: shell (opening links), dialog, fs, http,
// notification, updater, os, process, store, autostart; and the event channel of the pages.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/plugin_host.h"
#include "shell/plugins/fs_scope.h"
#include "shell/plugins/url_scope.h"
#include "shell/resources.h"
#include "support/set_once.h"

namespace vorda::shell::gtk {

class GtkShell;

// open: an http, https, mailto or tel address, with the desktop's default handler.
Plugin make_links_plugin();
// message, confirm: native dialogs attached to the calling window.
Plugin make_dialog_plugin(GtkShell& shell);
// notify: a desktop notification through the freedesktop notification service.
Plugin make_notification_plugin();
// check, download, install, download_and_install: the signed self-update; its settings come
// through the plugin's configure step.
Plugin make_updater_plugin(App& app, ResourceTable& resources);
// The operating-system facts reach pages without a call (a page script); no operations.
Plugin make_os_plugin();
// exit, restart.
Plugin make_process_plugin(Shell& shell);
// get, set: the key-value store files in `folder`.
Plugin make_store_plugin(std::filesystem::path folder);
// is_enabled, enable: start with the log-on, through the shell's autostart interface (which
// holds the launch arguments).
Plugin make_autostart_plugin(Shell& shell);
// The file-system and HTTP plugins, on the blocking pool; their scopes are set once the context
// is built.
Plugin make_fs_plugin(const SetOnce<plugins::FsScope>& scope, Runtime& runtime,
                      ResourceTable& resources);
Plugin make_http_plugin(const SetOnce<plugins::UrlScope>& scope, Runtime& runtime,
                        ResourceTable& resources);
// A plugin without operations of its own on this platform yet.
Plugin make_empty_plugin(std::string name);
// emit: an event from a page to every web view and the listeners in the process.
Plugin make_event_plugin(App& app);

}  // namespace vorda::shell::gtk
