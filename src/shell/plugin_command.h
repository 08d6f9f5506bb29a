#pragma once
// The names under which pages call plugins ("plugin:<plugin>|<operation>") and the one question
// the access decision asks of the installed plugins. Both the decision (access.h) and the plugin
// host (plugin_host.h) stand on this, so that neither needs the other.

#include <optional>
#include <string>
#include <string_view>

namespace vorda::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// "plugin:fs|read_file" -> {"fs", "read_file"}; nullopt for a name without the prefix.
struct PluginCommand {
  std::string_view plugin;
  std::string_view operation;
};
std::optional<PluginCommand> split_plugin_command(std::string_view command);

// "plugin {} not found".
std::string plugin_not_found_text(std::string_view plugin);

// Which plugins are installed; asked on the main thread for every plugin call.
class InstalledPlugins {
 public:
  virtual bool has(std::string_view name) const = 0;

 protected:
  virtual ~InstalledPlugins() = default;
};

}  // namespace vorda::shell
