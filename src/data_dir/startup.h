#pragma once
// The data step of the set-up handler: with no queued move, open the data layer before
// returning; with one, start the move on the blocking pool, which opens it when it ends.

#include "data_dir/move_task.h"
#include "shell/app.h"
#include "support/result.h"

namespace vorda::data_dir {

// Fails when the data layer cannot start at all (the error of `hooks.open_data_layer`), or when
// another process holds the root that a queued move would leave (no move starts then).
Status start(shell::App& app, const MoveHooks& hooks);

}  // namespace vorda::data_dir
