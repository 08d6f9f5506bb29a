#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "shell/event_script.h"
#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_args.h"

namespace vorda::shell::plugins {
namespace {

// A target as pages give it: a window label, or {kind, label}; "Any" (or none) is every one.
std::optional<std::string> target_label(const json::Json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    auto label = target.find("label");
    if (label != target.end() && label->is_string()) return label->get<std::string>();
  }
  return std::nullopt;
}

Status checked_name(const std::string& name) {
  if (App::valid_event_name(name) && !name.empty()) return {};
  return err(fmt::format(
      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: {}", name));
}

}  // namespace

Plugin make_event_plugin(App& app) {
  Plugin p{"event", {}};
  p.operations["emit"] = [&app](const Call& call) {
    answer_status(call, app.emit_event(text_arg(call, "event"), value_arg(call, "payload")));
  };
  p.operations["emit_to"] = [&app](const Call& call) {
    auto name = text_arg(call, "event");
    auto label = target_label(value_arg(call, "target"));
    if (!label || *label == "Any")
      return answer_status(call, app.emit_event(name, value_arg(call, "payload")));
    if (auto s = checked_name(name); !s) return call.responder->reject(s.error());
    if (Window* window = app.shell().window(*label))
      window->eval_script(event_delivery_script(name, json::dump(value_arg(call, "payload"))));
    answer(call, nullptr);
  };
  // Listeners live in the page: the shell hands out their numbers and checks the names.
  auto last_id = std::make_shared<std::atomic<std::uint64_t>>(0);
  p.operations["listen"] = [last_id](const Call& call) {
    if (auto s = checked_name(text_arg(call, "event")); !s)
      return call.responder->reject(s.error());
    answer(call, ++*last_id);
  };
  p.operations["unlisten"] = [](const Call& call) { answer(call, nullptr); };
  return p;
}

}  // namespace vorda::shell::plugins
