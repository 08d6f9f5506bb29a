/*
 * Builds the table that says which plugin operations the application's own windows may call.
 * Constant lists name the operations by plugin; capability_grants turns each into a key and
 * appends a grant entry under it. The HTTP operations also get a numbered scope each, and the
 * file-system plugin gets one scope for all its operations. An operation absent from these lists
 * gets no entry here.
 */
#include "config/grants.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace vorda::config {
namespace {

struct Group {
  std::string_view plugin;
  // An initializer_list only points at its elements. They live as long as the program because the
  // lists are written directly inside the namespace-scope table below.
  std::initializer_list<std::string_view> operations;
};

// Queries of the windows and of the shell, the maximise toggle; nothing that moves, resizes,
// shows, hides, retitles or closes a window.
constexpr std::string_view kWindowQueries[] = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};

// Window and HTTP operations are missing here on purpose of structure: capability_grants adds them
// from their own arrays. The same operation name may stand under several plugins, as is_enabled
// does for menu and autostart, since the key includes the plugin.
const Group kGroups[] = {
    // The shell's core.
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    // The plugins (the clipboard and global-shortcut ones are granted but not installed).
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"clipboard-manager", {"read_text", "write_text"}},
    {"dialog", {"message", "open", "save"}},
    {"fs",
     {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "write", "write_file", "write_text_file"}},
    {"global-shortcut", {"register"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"os",
     {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
    {"process", {"exit", "restart"}},
    {"shell", {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
      "reset", "save", "set", "values"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

// In the order of the HTTP plugin's default set, which gives their command-scope ids.
constexpr std::string_view kHttpOperations[] = {"fetch", "fetch_cancel", "fetch_send",
                                                "fetch_read_body", "fetch_cancel_body"};

// These file-system keys come from two permission sets each; the second entry grants nothing more.
constexpr std::string_view kFsTwice[] = {"exists", "mkdir", "read_file",
                                         "read_text_file_lines_next"};

// Each call returns a fresh entry for the same two windows, with scope_id left at its default. A
// window with another label is not covered by any grant made here.
shell::GrantEntry local_entry() {
  shell::GrantEntry entry;
  entry.windows = {"main", "splashscreen"};
  entry.local = true;
  return entry;
}

// For "fs" and "exists" this gives the shell's prefix followed by "fs|exists".
std::string key_of(std::string_view plugin, std::string_view operation) {
  std::string key(shell::kPluginPrefix);
  key.append(plugin).append("|").append(operation);
  return key;
}

}  // namespace

shell::Authority capability_grants() {
  shell::Authority a;
  auto& grants = a.tables.grants;
  // Indexing creates an empty list for a new key, and push_back then appends, so a key can hold
  // several entries.
  for (const auto& group : kGroups)
    for (auto operation : group.operations)
      grants[key_of(group.plugin, operation)].push_back(local_entry());
  for (auto operation : kWindowQueries)
    grants[key_of("window", operation)].push_back(local_entry());
  // Runs after the groups, so "exists" and the three others end up with two equal entries each.
  for (auto operation : kFsTwice) grants[key_of("fs", operation)].push_back(local_entry());

  // Counted up before use, so the ids run from 1 for fetch to 5 for fetch_cancel_body, and 0 is
  // never given out. Reordering kHttpOperations would change which operation has which id.
  std::uint64_t id = 0;
  for (auto operation : kHttpOperations) {
    auto entry = local_entry();
    entry.scope_id = ++id;
    grants[key_of("http", operation)].push_back(entry);
    // The entry's scope_id and this key must be the same number, as it is the link between a grant
    // and its scope. Each operation stores its own copy of the scope, though all five are equal.
    a.command_scopes[id] = http_url_scope();
  }
  // Filed under the plugin's name instead of an id, so the file-system entries above carry no
  // scope number.
  a.global_scopes["fs"] = fs_scope();
  return a;
}

}  // namespace vorda::config
