#pragma once
// The 112 commands of the web interface: each module's rows one after another, in the table's
// order. A row (commands/command.h) holds the command's name, arguments, where it runs, the
// state it takes and its body; it is written beside the body in the module that implements it.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "commands/command.h"

namespace vorda::commands {

// All commands, in table order.
std::span<const CommandDef> command_table();

// Exact, case-sensitive lookup; nullopt for a name that is not a command.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace vorda::commands
