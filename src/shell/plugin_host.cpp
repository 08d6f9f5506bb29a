/*
 * Finds the operation a plugin call names and starts it in one of three ways: at once with the
 * body unread, through the main side, or on the calling thread after reading the body here. An
 * unknown plugin or operation is rejected through the call's responder and still counts as
 * handled; false is left for commands without the plugin prefix.
 */
#include "shell/plugin_host.h"

#include <fmt/format.h>

#include <utility>

namespace vorda::shell {

Status PluginHost::add(Plugin plugin) {
  for (const auto& p : plugins_)
    if (p.name == plugin.name)
      return err(fmt::format("plugin {} is registered twice", plugin.name));
  plugins_.push_back(std::move(plugin));
  return {};
}

bool PluginHost::has(std::string_view name) const {
  for (const auto& p : plugins_)
    if (p.name == name) return true;
  return false;
}

bool PluginHost::handle(const Call& call) const {
  auto command = split_plugin_command(call.command);
  if (!command) return false;
  auto [name, operation] = *command;
  for (const auto& p : plugins_) {
    if (p.name != name) continue;
    auto it = p.operations.find(operation);
    if (it == p.operations.end()) {
      call.responder->reject(fmt::format("plugin {} has no operation {}", name, operation));
    } else if (p.reads_body_in_task) {
      it->second(call);
    } else if (main_) {
      // The closure holds its own copy of the operation, so it needs nothing from the plugin list
      // when it runs.
      main_->run(call, [operation = it->second](Call& c) { operation(std::move(c)); });
    } else {
      Call with_body = call;
      if (auto read = read_payload(with_body); !read)
        call.responder->reject(read.error());
      else
        it->second(std::move(with_body));
    }
    return true;
  }
  call.responder->reject(plugin_not_found_text(name));
  return true;
}

void PluginHost::configure(const json::Json& plugin_settings) {
  for (const auto& p : plugins_) {
    if (!p.configure) continue;
    // Settings that are not an object count as having no entry for any plugin.
    auto it = plugin_settings.is_object() ? plugin_settings.find(p.name) : plugin_settings.end();
    p.configure(it == plugin_settings.end() ? json::Json() : *it);
  }
}

std::vector<std::string> PluginHost::names() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_) out.push_back(p.name);
  return out;
}

}  // namespace vorda::shell
