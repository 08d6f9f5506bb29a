/*
 * Keeps the registered plugins under unique names and routes commands of the form
 * plugin:name|operation to them. handle finds the operation, reads the call's body and runs it, or
 * rejects the call itself.
 */
#include "shell/gtk/plugin_host.h"

#include <fmt/format.h>

namespace vorda::shell::gtk {

Status PluginHost::add(Plugin plugin) {
  for (const auto& p : plugins_)
    if (p.name == plugin.name)
      return err(fmt::format("plugin {} is registered twice", plugin.name));
  plugins_.push_back(std::move(plugin));
  return {};
}

bool PluginHost::handle(const Call& call) const {
  std::string_view command = call.command;
  constexpr std::string_view kPrefix = "plugin:";
  // False means that the command is not a plugin's and nothing was answered; past this point the
  // result is true, even after a rejection.
  if (command.substr(0, kPrefix.size()) != kPrefix) return false;
  command.remove_prefix(kPrefix.size());
  auto bar = command.find('|');
  auto name = command.substr(0, bar);
  // "plugin:dialog|open" gives "dialog" and "open"; without a bar the whole rest is the name and
  // the operation is empty.
  auto operation = bar == std::string_view::npos ? std::string_view() : command.substr(bar + 1);
  for (const auto& p : plugins_) {
    if (p.name != name) continue;
    auto it = p.operations.find(operation);
    if (it == p.operations.end()) {
      call.responder->reject(fmt::format("plugin {} has no operation {}", name, operation));
    } else {
      // Operations run here, on the main thread: their (small) body is read here too.
      Call with_body = call;
      if (auto read = read_payload(with_body); !read)
        call.responder->reject(read.error());
      else
        it->second(with_body);
    }
    return true;
  }
  call.responder->reject(fmt::format("plugin {} not found", name));
  return true;
}

void PluginHost::configure(const json::Json& plugin_settings) {
  for (const auto& p : plugins_) {
    if (!p.configure) continue;
    // A plugin without an entry, or settings that are no object at all, gets a default Json, so
    // its configure runs all the same.
    auto it = plugin_settings.is_object() ? plugin_settings.find(p.name) : plugin_settings.end();
    p.configure(it == plugin_settings.end() ? json::Json() : *it);
  }
}

std::vector<std::string> PluginHost::names() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_) out.push_back(p.name);
  return out;
}

}  // namespace vorda::shell::gtk
