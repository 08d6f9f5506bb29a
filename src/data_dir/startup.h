#pragma once
// The data step of the set-up handler: with no queued move, resolve the data root and open the
// databases before returning; with one, start the move as a task, which does both when it ends.

#include "data_dir/move_task.h"
#include "shell/app.h"
#include "support/result.h"

namespace vorda::data_dir {

// Fails only when the data layer cannot start at all (no data root can be resolved).
Status start(shell::App& app);
// The same, with hooks into a queued move (tests).
Status start(shell::App& app, const MoveHooks& hooks);

}  // namespace vorda::data_dir
