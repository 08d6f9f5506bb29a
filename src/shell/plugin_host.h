#pragma once
// The shell's plugins, as pages call them: "plugin:<name>|<operation>" on the command channel.
// Plugins are registered once at start, in start-up's order; their operations run on the main
// thread, in the order of the calls, once the main side has read the call's body off it, and
// answer through the call's responder; whatever takes longer they hand to a task.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.h"
#include "shell/main_side.h"
#include "shell/plugin_command.h"
#include "support/json.h"

namespace vorda::shell {

// One operation of a plugin, as the host hands it a call: it answers through the call's
// responder, now or later. Plugins write their operations as rows (shell/plugins/plugin_call.h).
// Takes the call whole: its body may be large, and a copy would be made on the main thread.
using PluginOperation = std::function<void(Call call)>;
using PluginOperations = std::map<std::string, PluginOperation, std::less<>>;

struct Plugin {
  std::string name;
  PluginOperations operations;
  // Every operation reads the call's body itself, on the thread it works on: the host hands
  // the call over unread, and the operation runs at once, beside the others of its kind.
  bool reads_body_in_task = false;
  // Receives the plugin's entry of the plugin settings (null when it has none), once at start.
  std::function<void(const json::Json& settings)> configure;
};

class PluginHost : public InstalledPlugins {
 public:
  // Without a main side (a host that only says which plugins are installed, or one driven by a
  // test on the thread it calls from), an operation gets its body read where it is handed over.
  explicit PluginHost(MainSide* main = nullptr) : main_(main) {}

  // Refuses a second plugin of the same name.
  Status add(Plugin plugin);
  bool has(std::string_view name) const override;
  // True when the call names a plugin operation; it has then been answered (or will be). The
  // access decision comes first: this only finds the operation. Called on the main thread.
  bool handle(const Call& call) const;
  // Hands each plugin its entry of the context's plugin settings, before the first call.
  void configure(const json::Json& plugin_settings);
  std::vector<std::string> names() const;

 private:
  MainSide* main_;
  std::vector<Plugin> plugins_;
};

}  // namespace vorda::shell
