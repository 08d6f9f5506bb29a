#include "main/dispatcher.h"

#include <fmt/format.h>

#include <cstdlib>

#include "geocoding/geocoding_state.h"
#include "p2p/p2p_state.h"
#include "routing/routing_state.h"
#include "storage/storage_state.h"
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

std::shared_ptr<void> lookup_state(shell::App& app, StateKind kind) {
  auto& s = app.states();
  switch (kind) {
    case StateKind::None:
      return nullptr;
    case StateKind::Storage:
      return s.get<storage::StorageState>();
    case StateKind::AreaStudy:
      return s.get<storage::AreaStudyState>();
    case StateKind::SqliteSearch:
      return s.get<storage::SqliteSearchState>();
    case StateKind::Routing:
      return s.get<routing::RoutingState>();
    case StateKind::Geocoding:
      return s.get<geocoding::GeocodingState>();
    case StateKind::P2P:
      return s.get<p2p::P2PState>();
  }
  return nullptr;
}

Dispatcher::Dispatcher(shell::App& app) : app_(app), bodies_(command_table().size()) {}

void Dispatcher::bind(std::string_view name, Body body) {
  auto index = find_command(name);
  if (!index || bodies_[*index]) {
    // A wiring mistake of the program itself: fail at start, not at the first call.
    std::fprintf(stderr, "command %.*s is %s\n", static_cast<int>(name.size()), name.data(),
                 index ? "bound twice" : "not in the command table");
    std::abort();
  }
  bodies_[*index] = std::move(body);
}

bool Dispatcher::invoke(shell::Call call) {
  auto index = find_command(call.command);
  if (!index) return false;
  if (command_table()[*index].runs == Runs::WithinCall) {
    run(*index, call);
  } else {
    app_.runtime().spawn_blocking([this, i = *index, call = std::move(call)] { run(i, call); });
  }
  return true;
}

void Dispatcher::run(std::size_t index, const shell::Call& call) {
  const CommandSpec& spec = command_table()[index];
  auto& responder = *call.responder;

  std::shared_ptr<void> state;
  auto take_state = [&]() -> bool {
    if (spec.state == StateKind::None) return true;
    state = lookup_state(app_, spec.state);
    if (state) return true;
    responder.reject(state_not_managed(spec.name));
    return false;
  };

  if (!spec.arguments_before_state && !take_state()) return;
  auto args = read_arguments(spec.name, spec.args, call.payload);
  if (!args) {
    responder.reject(args.error());
    return;
  }
  if (spec.arguments_before_state && !take_state()) return;

  const Body& body = bodies_[index];
  if (!body) {
    responder.reject(fmt::format("Command {} is not available in this build", spec.name));
    return;
  }
  CommandContext context{app_, call, *args, std::move(state)};
  try {
    auto result = body(context);
    if (!result) {
      responder.reject(result.error());
    } else if (!result->silent) {
      responder.resolve(std::move(result.value().text));
    }
  } catch (const std::exception& e) {
    // A fault inside a body must not end the event loop; any lock it held is now poisoned.
    log::get()->error("command {} failed: {}", spec.name, e.what());
    responder.reject(e.what());
  }
}

}  // namespace vorda::commands
