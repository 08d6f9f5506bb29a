#pragma once
// Entry points of the data-file commands: presence, write, delete, disk usage, download to a
// file, unpacking a database from a zip and ensuring a search database. The work lives in
// src/downloads; the task commands run on the runtime's blocking pool.

#include "shell/command.h"

namespace vorda::data_file_commands {

void bind(commands::Binder& binder);

}  // namespace vorda::data_file_commands
