#pragma once
// The one entry of every command call from the web interface: matches the name, hands the call to
// the side its row names (commands/command.h: Runs), where its body is read and parsed, its
// managed state taken and its arguments read as the row says, and its body run; answers once.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "main/command_table.h"
#include "shell/app.h"
#include "shell/ipc.h"
#include "shell/serial_jobs.h"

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

  // False when the name is not a command; the shell then answers command_not_found. Called on
  // the thread the shell delivers calls on, the main thread; returns without waiting for the
  // call, which is answered through its responder.
  bool invoke(shell::Call call);

  shell::App& app() { return app_; }

 private:
  void run(std::size_t index, shell::Call& call);
  shell::SerialJobs& side(Runs runs);

  shell::App& app_;
  std::vector<Body> bodies_;
  // The sides between the main thread and the tasks, Keys to Search.
  std::array<shell::SerialJobs,
             static_cast<std::size_t>(Runs::Task) - static_cast<std::size_t>(Runs::Keys)>
      sides_;
};

// "state not managed for field `state` on command `{}`. You must call `.manage()` ..."
std::string state_not_managed(std::string_view command);

}  // namespace vorda::commands
