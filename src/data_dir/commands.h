#pragma once
// The data-directory commands: get_data_directory, data_dir_override_supported,
// set_data_directory, pick_data_directory, migration_status, take_migration_error and
// reset_data_directory.

#include "shell/command.h"

namespace vorda::data_dir {

void bind(commands::Binder& binder);

}  // namespace vorda::data_dir
