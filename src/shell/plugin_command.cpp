/*
 * Splits the name a page calls into plugin and operation, and words the refusal for an unknown
 * plugin.
 */
#include "shell/plugin_command.h"

#include <fmt/format.h>

namespace vorda::shell {

std::optional<PluginCommand> split_plugin_command(std::string_view command) {
  if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
  command.remove_prefix(kPluginPrefix.size());
  auto bar = command.find('|');
  if (bar == std::string_view::npos) return PluginCommand{command, {}};
  // Both parts are views into the caller's text, which must outlive them.
  return PluginCommand{command.substr(0, bar), command.substr(bar + 1)};
}

std::string plugin_not_found_text(std::string_view plugin) {
  return fmt::format("plugin {} not found", plugin);
}

}  // namespace vorda::shell
