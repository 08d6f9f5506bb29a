#pragma once
// The one entry of every command call from the web interface: matches the name, takes the
// managed state and reads the arguments as the command's row says, runs the body within the
// call (on the calling thread, the main thread) or as a task, and answers once.

#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "main/command_table.h"
#include "shell/app.h"
#include "shell/ipc.h"

namespace vorda::commands {

// "Command {} not found": the shell's answer to a name that is not a command.
std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  // The bodies the rows start with: their own, or none (a test binds stand-ins).
  enum class Bodies { OfTheRows, None };

  explicit Dispatcher(shell::App& app, Bodies bodies = Bodies::OfTheRows);

  // Replaces the body of a command of the table: a stand-in of a test or benchmark.
  void bind(std::string_view name, Body body);

  // False when the name is not a command; the shell then answers command_not_found.
  bool invoke(shell::Call call);

  shell::App& app() { return app_; }

 private:
  void run(std::size_t index, const shell::Call& call);

  shell::App& app_;
  std::vector<Body> bodies_;
};

// "state not managed for field `state` on command `{}`. You must call `.manage()` ..."
std::string state_not_managed(std::string_view command);

}  // namespace vorda::commands
