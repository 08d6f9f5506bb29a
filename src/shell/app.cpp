/*
 * Checks event names and passes events on to the web views and then to the in-process listeners,
 * in one task on the main thread. Both emit_event overloads dump their payload to text and meet in
 * emit_event_text.
 */
#include "shell/app.h"

#include <fmt/format.h>

#include "support/ascii.h"

namespace vorda::shell {

bool App::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(ascii::is_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

Status App::emit_event(std::string_view name, const json::Json& payload) {
  return emit_event_text(name, json::dump(payload));
}

Status App::emit_event(std::string_view name, const json::OrderedJson& payload) {
  return emit_event_text(name, json::dump(payload));
}

Status App::emit_event_text(std::string_view name, const std::string& text) {
  if (!valid_event_name(name))
    return err(fmt::format(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: {}", name));
  // Copied so that no lock is held while listeners run: one may call listen() itself, and its
  // addition first hears the next event.
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  // The task owns its strings, as the caller's name may be gone when it runs.
  shell_.post_to_main([this, event = std::string(name), text, listeners = std::move(listeners)] {
    (void)shell_.deliver_event(event, text);
    for (auto& l : listeners) l(event, text);
  });
  return {};
}

void App::listen(EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::move(listener));
}

}  // namespace vorda::shell
