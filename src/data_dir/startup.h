#pragma once
// The data step of the set-up handler: with no queued move, resolve the data root and open the
// databases before returning; with one, start the move as a task, which does both when it ends.

#include "shell/app.h"
#include "support/result.h"

namespace vorda::data_dir {

Status start(shell::App& app);

}  // namespace vorda::data_dir
