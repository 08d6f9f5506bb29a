#pragma once
// The one entry of every command call from the web interface: matches the name, takes the
// managed state and reads the arguments, runs the body within the call (on the calling thread,
// the main thread) or as a task, and answers once.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_table.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/ipc.h"

namespace vorda::commands {

// "Command {} not found": the shell's answer to a name that is not a command.
std::string command_not_found(std::string_view name);

class Dispatcher : public Binder {
 public:
  explicit Dispatcher(shell::App& app);

  void bind(std::string_view name, Body body) override;

  // False when the name is not a command; the shell then answers command_not_found.
  bool invoke(shell::Call call);

  shell::App& app() { return app_; }

 private:
  void run(std::size_t index, const shell::Call& call);

  shell::App& app_;
  std::vector<Body> bodies_;
};

// The managed state a command takes, or null when it is not registered (yet).
std::shared_ptr<void> lookup_state(shell::App& app, StateKind kind);

// "state not managed for field `state` on command `{}`. You must call `.manage()` ..."
std::string state_not_managed(std::string_view command);

}  // namespace vorda::commands
