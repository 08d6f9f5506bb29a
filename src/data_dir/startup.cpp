#include "data_dir/startup.h"

#include "data_dir/pending_migration.h"

namespace vorda::data_dir {

Status start(shell::App& app, const MoveHooks& hooks) {
  auto pending = read_pending_migration(app);
  if (!pending) return hooks.open_data_layer(app);
  // Not awaited: the data root stays unset and the databases closed until the move ends. The
  // move waits on the disk throughout, so it takes a blocking thread, not an I/O worker.
  app.runtime().spawn_blocking(
      [&app, record = *pending, hooks] { run_pending_migration(app, record, hooks); });
  return {};
}

}  // namespace vorda::data_dir
