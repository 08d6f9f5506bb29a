#pragma once
// The 112 commands of the web interface: name, arguments in reading order, where each runs and
// which managed state it takes. Bodies are bound separately, by the module that owns them.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/command_args.h"

namespace vorda::commands {

enum class Runs { WithinCall, Task };

enum class StateKind { None, Storage, AreaStudy, SqliteSearch, Routing, Geocoding, P2P };

struct CommandSpec {
  std::string_view name;
  std::vector<FieldSpec> args;
  Runs runs;
  StateKind state = StateKind::None;
  // The geocoding tasks read their arguments before their state.
  bool arguments_before_state = false;
};

// All commands, in table order.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; nullopt for a name that is not a command.
std::optional<std::size_t> find_command(std::string_view name);

// Records of the routing and sharing arguments.
const RecordSpec& route_request_record();
const RecordSpec& start_server_options_record();
const RecordSpec& discovery_options_record();
const RecordSpec& qr_pairing_options_record();
const RecordSpec& qr_pairing_input_record();

}  // namespace vorda::commands
