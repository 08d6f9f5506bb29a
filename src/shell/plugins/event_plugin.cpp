#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "shell/event_script.h"
#include "shell/plugins/core_plugins.h"
#include "shell/plugins/plugin_call.h"

namespace vorda::shell::plugins {
namespace {

struct Events {
  App& app;
  // Listeners live in the page: the shell hands out their numbers and checks the names.
  std::atomic<std::uint64_t> last_id{0};
};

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

Result<Reply> emit(Events& events, OperationCall& c) {
  return reply_status(events.app.emit_event(c.args.text_or("event", ""), c.args.get("payload")));
}

Result<Reply> emit_to(Events& events, OperationCall& c) {
  auto name = c.args.text_or("event", "");
  auto label = target_label(c.args.get("target"));
  if (!label || *label == "Any") return emit(events, c);
  if (auto s = checked_name(name); !s) return std::move(s).take_error();
  if (Window* window = events.app.shell().window(*label))
    window->eval_script(event_delivery_script(name, json::dump(c.args.get("payload"))));
  return reply_null();
}

Result<Reply> listen(Events& events, OperationCall& c) {
  if (auto s = checked_name(c.args.text_or("event", "")); !s) return std::move(s).take_error();
  return reply(++events.last_id);
}

Result<Reply> unlisten(Events&, OperationCall&) { return reply_null(); }

using namespace shorthand;

const OperationRow<Events> kRows[] = {
    {"emit", {given_text("event"), any("payload")}, kMain, emit},
    {"emit_to", {given_text("event"), any("target"), any("payload")}, kMain, emit_to},
    {"listen", {given_text("event")}, kMain, listen},
    {"unlisten", {}, kMain, unlisten},
};

}  // namespace

Plugin make_event_plugin(App& app) {
  // Made whole by its braces: the atomic counter lets the state be neither copied nor moved.
  return {"event", operations_of(std::shared_ptr<Events>(new Events{app}), kRows)};
}

}  // namespace vorda::shell::plugins
