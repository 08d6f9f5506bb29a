#pragma once
// The commands that run the interface's own SQL: the search-database registry and the
// area-study database.

#include <span>

#include "commands/command.h"

namespace vorda::storage::sql_channels {

// Their rows, in the table's order; all answer within the call.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::storage::sql_channels
