#include "data_dir/startup.h"

#include "data_dir/pending_migration.h"
#include "data_dir/root_lock.h"

namespace vorda::data_dir {

Status start(shell::App& app, const MoveHooks& hooks) {
  auto pending = read_pending_migration(app);
  if (!pending) return hooks.open_data_layer(app);
  // The root the move leaves is this process's before the move starts: a second process with
  // the same queued move is turned away here. The new folder is claimed by the move itself.
  std::error_code ec;
  if (fs::is_directory(pending->from, ec))
    if (auto claimed = claim_data_root(app, pending->from); !claimed)
      return std::move(claimed).take_error();
  // Not awaited: the data root stays unset and the databases closed until the move ends. The
  // move waits on the disk throughout, so it takes a blocking thread, not an I/O worker.
  app.runtime().spawn_blocking(
      [&app, record = *pending, hooks] { run_pending_migration(app, record, hooks); });
  return {};
}

}  // namespace vorda::data_dir
