#pragma once
// The 54 storage_ commands on the user-data database, each answered within the call under the
// one lock of StorageState.

#include "shell/command.h"

namespace vorda::storage {

void bind(commands::Binder& binder);

// The halves of bind(), one per file.
void bind_write_commands(commands::Binder& binder);
void bind_read_commands(commands::Binder& binder);

}  // namespace vorda::storage
