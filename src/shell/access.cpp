/*
 * Turns one call into a verdict by table look-ups alone. decide() splits the command text first:
 * one that names no plugin is judged by own_content only, while a plugin command must pass the
 * denied table, the grants and the installed plugins, in that order.
 */
#include "shell/access.h"

#include <fmt/format.h>
#include <fnmatch.h>

namespace vorda::shell {
namespace {

// An empty label matches nothing, not even "*". Without flags, fnmatch lets "*" run across "/"
// too.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  if (label.empty()) return false;
  std::string text(label);
  for (const auto& pattern : patterns)
    if (fnmatch(pattern.c_str(), text.c_str(), 0) == 0) return true;
  return false;
}

// The first matching entry wins, so the order of entries decides which scope_id applies. The
// pointer leads into the table.
const GrantEntry* matching_entry(const GrantTable& table, const Caller& caller,
                                 std::string_view command) {
  auto it = table.find(command);
  if (it == table.end()) return nullptr;
  for (const auto& entry : it->second) {
    bool place =
        any_matches(entry.windows, caller.window) || any_matches(entry.webviews, caller.webview);
    // Every entry is for local content: a remote page matches none.
    if (place && entry.local && caller.own_content) return &entry;
  }
  return nullptr;
}

Verdict refused(std::string text) {
  Verdict v;
  v.error = std::move(text);
  return v;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

Verdict decide(const AccessTables& tables, const Caller& caller, std::string_view command,
               const InstalledPlugins& plugins) {
  auto plugin_command = split_plugin_command(command);
  if (!plugin_command) {
    // The program's own commands carry no grants: open to its own content, closed to any other.
    if (!caller.own_content) return refused(not_allowed_text(command));
    Verdict v;
    v.route = Verdict::Route::Dispatcher;
    return v;
  }
  // Denials come first, so a command matched in both tables is refused.
  if (matching_entry(tables.denied, caller, command)) return refused(not_allowed_text(command));
  const GrantEntry* grant = matching_entry(tables.grants, caller, command);
  if (!grant) return refused(not_allowed_text(command));
  // Asked only after the grant: a caller without one gets the same refusal whether or not the
  // plugin is installed.
  if (!plugins.has(plugin_command->plugin))
    return refused(plugin_not_found_text(plugin_command->plugin));
  Verdict v;
  v.route = Verdict::Route::Plugin;
  v.plugin = plugin_command->plugin;
  v.operation = plugin_command->operation;
  v.scope_id = grant->scope_id;
  return v;
}

}  // namespace vorda::shell
