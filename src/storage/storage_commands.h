#pragma once
// The 54 storage_ commands on the user-data database, each answered within the call on the
// user-data database's side, under the one lock of StorageState.

#include <span>

#include "commands/command.h"

namespace vorda::storage {

// Their rows, in the table's order: single-record writes, reads and deletes, bulk imports.
std::span<const commands::CommandDef> command_rows();

// The parts, each beside its bodies.
std::span<const commands::CommandDef> record_write_rows();  // write_commands.cpp
std::span<const commands::CommandDef> record_read_rows();   // read_commands.cpp
std::span<const commands::CommandDef> bulk_import_rows();   // write_commands.cpp

}  // namespace vorda::storage
