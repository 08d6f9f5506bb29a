#pragma once
// The data-directory commands: get_data_directory, data_dir_override_supported,
// set_data_directory, pick_data_directory, migration_status, take_migration_error and
// reset_data_directory.

#include <span>

#include "commands/command.h"

namespace vorda::data_dir {

// Their rows, in the table's order.
std::span<const commands::CommandDef> command_rows();

}  // namespace vorda::data_dir
