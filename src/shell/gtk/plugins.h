#pragma once
// The plugins that need the desktop: opening links, dialogs, notifications, process control,
// the windows' and web views' queries and images; and the empty ones that other code fills.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/gtk/plugin_host.h"
#include "shell/plugins/fs_scope.h"
#include "shell/plugins/url_scope.h"
#include "shell/resources.h"
#include "support/result.h"
#include "support/set_once.h"

namespace vorda::shell::gtk {

class GtkShell;

// open: an http, https, mailto or tel address, with the desktop's default handler.
Plugin make_links_plugin();
// message (with its buttons), open and save: native dialogs attached to the calling window.
Plugin make_dialog_plugin(GtkShell& shell);
// notify, show, batch: desktop notifications through GNotification; the permission, channel and
// listener operations of other platforms.
Plugin make_notification_plugin(GtkShell& shell);
// exit, restart.
Plugin make_process_plugin(Shell& shell);
// The file-system and HTTP plugins, on the blocking pool; their scopes are set once the context
// is built.
Plugin make_fs_plugin(const SetOnce<plugins::FsScope>& scope, Runtime& runtime,
                      ResourceTable& resources);
Plugin make_http_plugin(const SetOnce<plugins::UrlScope>& scope, Runtime& runtime,
                        ResourceTable& resources);
// A plugin without operations of its own on this platform yet.
Plugin make_empty_plugin(std::string name);
// The windows' queries and the maximise toggle; nothing that moves, resizes, shows, hides,
// retitles or closes a window.
Plugin make_window_plugin(GtkShell& shell);
// The web views' queries.
Plugin make_webview_plugin(GtkShell& shell);

// The file a page names, once it is found inside the file-system scope; else the refusal.
using ScopedPath = std::function<Result<std::filesystem::path>(std::string_view path)>;
// Images as resources of the page: from RGBA pixels, from encoded bytes, from a file in scope.
Plugin make_image_plugin(ResourceTable& resources, Runtime& runtime, ScopedPath scoped);

}  // namespace vorda::shell::gtk
