#pragma once
// The commands that run the interface's own SQL: the search-database registry and the
// area-study database.

#include "shell/command.h"

namespace vorda::storage::sql_channels {

void bind(commands::Binder& binder);

}  // namespace vorda::storage::sql_channels
