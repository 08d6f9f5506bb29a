#pragma once
// The data-file commands: presence, write, delete, disk usage, download to a file, unpacking a
// database from a zip and ensuring a search database. Their rows say where each runs; the work
// lives in src/downloads.

#include <span>

#include "commands/command.h"

namespace vorda::data_file_commands {

// Their rows, in the table's order.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::data_file_commands
