#include "main/dispatcher.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "support/logging.h"

namespace vorda::commands {

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string state_not_managed(std::string_view command) {
  return fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before "
      "using this command",
      command);
}

Dispatcher::Dispatcher(shell::App& app, Bodies bodies)
    : app_(app), bodies_(command_table().size()) {
  // Builds the name index now: a name twice in the table stops the program at start.
  (void)find_command({});
  if (bodies == Bodies::OfTheRows) {
    const auto rows = command_table();
    for (std::size_t i = 0; i < rows.size(); ++i) bodies_[i] = rows[i].body;
  }
}

void Dispatcher::bind(std::string_view name, Body body) {
  auto index = find_command(name);
  if (!index) {
    // A mistake of the test itself: fail at once, not at the first call.
    std::fprintf(stderr, "command %.*s is not in the command table\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  bodies_[*index] = std::move(body);
}

bool Dispatcher::invoke(shell::Call call) {
  auto index = find_command(call.command);
  if (!index) return false;
  const CommandDef& row = command_table()[*index];
  const shell::BodyLimit* limit = row.body_limit.bytes ? &row.body_limit : nullptr;
  auto read_and_run = [this, limit](std::size_t i, shell::Call& taken) {
    if (auto read = shell::read_payload(taken, limit); !read) {
      taken.responder->reject(read.error());
      return;
    }
    run(i, taken);
  };
  switch (row.runs) {
    case Runs::Main:
      app_.main_side().run(
          std::move(call), [this, i = *index](shell::Call& read) { run(i, read); }, limit);
      break;
    case Runs::Task:
      app_.runtime().spawn_blocking(
          [read_and_run, i = *index, call = std::move(call)]() mutable { read_and_run(i, call); });
      break;
    default:
      side(row.runs).post(
          [read_and_run, i = *index, call = std::move(call)]() mutable { read_and_run(i, call); });
  }
  return true;
}

shell::SerialJobs& Dispatcher::side(Runs runs) {
  return sides_[static_cast<std::size_t>(runs) - static_cast<std::size_t>(Runs::Keys)];
}

void Dispatcher::run(std::size_t index, shell::Call& call) {
  const CommandDef& spec = command_table()[index];
  auto& responder = *call.responder;
  std::optional<Answer> answer;
  {
    std::shared_ptr<void> state;
    auto take_state = [&]() -> bool {
      if (!spec.state) return true;
      state = spec.state(app_);
      if (state) return true;
      responder.reject(state_not_managed(spec.name));
      return false;
    };

    const bool arguments_first = spec.order == ReadOrder::ArgumentsFirst;
    if (!arguments_first && !take_state()) return;
    auto args = read_arguments(spec.name, spec.args, call.payload);
    if (!args) {
      responder.reject(args.error());
      return;
    }
    if (arguments_first && !take_state()) return;

    const Body& body = bodies_[index];
    if (!body) {
      responder.reject(fmt::format("Command {} is not available in this build", spec.name));
      return;
    }
    CommandContext context{app_, call, *args, std::move(state)};
    try {
      answer = body(context);
    } catch (const std::exception& e) {
      // A fault inside a body must not end the event loop; any lock it held is now poisoned.
      log::get()->error("command {} failed: {}", spec.name, log::printable(e.what()));
      answer = err(e.what());
    }
  }
  // The arguments are let go before the answer goes out: a large call's memory is back by the
  // time its caller learns the answer and sends the next one.
  call.payload = {};
  deliver(responder, std::move(*answer));
}

}  // namespace vorda::commands
