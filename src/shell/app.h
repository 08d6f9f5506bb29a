#pragma once
// The application handle that commands and tasks receive: the shell, the task runtime, the
// side of the calls that run on the main thread, the managed states, the data-root cell and the
// settings.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/main_side.h"
#include "shell/runtime.h"
#include "shell/settings.h"
#include "shell/shell.h"
#include "shell/state_registry.h"
#include "support/json.h"
#include "support/set_once.h"

namespace vorda::shell {

using EventListener = std::function<void(std::string_view name, const std::string& payload_json)>;

class App {
 public:
  App(Shell& shell, Runtime& runtime, Settings settings = Settings::from_environment())
      : shell_(shell), runtime_(runtime), main_side_(shell), settings_(std::move(settings)) {}

  Shell& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }
  MainSide& main_side() { return main_side_; }
  StateRegistry& states() { return states_; }
  const Settings& settings() const { return settings_; }
  // The data root: set once at start (after a queued move, when the move ends).
  SetOnce<std::filesystem::path>& data_root_cell() { return data_root_; }

  // Sends an event to every web view and to the listeners in this process. Never blocks: the
  // delivery is posted to the main thread. Fails for a name with a character other than a
  // letter, a digit, '-', '/', ':' or '_'.
  Status emit_event(std::string_view name, const json::Json& payload);
  // A payload whose keys keep their declared order.
  Status emit_event(std::string_view name, const json::OrderedJson& payload);
  void listen(EventListener listener);

  static bool valid_event_name(std::string_view name);

 private:
  Status emit_event_text(std::string_view name, const std::string& text);

  Shell& shell_;
  Runtime& runtime_;
  MainSide main_side_;
  Settings settings_;
  StateRegistry states_;
  SetOnce<std::filesystem::path> data_root_;
  std::mutex listeners_mutex_;
  std::vector<EventListener> listeners_;
};

}  // namespace vorda::shell
