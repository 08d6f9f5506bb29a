#pragma once
// Opening the data layer at start: resolve the data root, then open the databases under it. A
// move queued by the last run goes first and opens the layer when it ends.

#include "data_dir/move_task.h"
#include "shell/app.h"
#include "support/result.h"

namespace vorda::startup {

// Fails only when no data root can be resolved; a database that does not open is logged.
Status open_data_layer(shell::App& app);

// The data step of the set-up handler. `hooks` may carry a test's watch points; the opening
// step is always this program's own.
Status start_data_layer(shell::App& app, data_dir::MoveHooks hooks = {});

}  // namespace vorda::startup
