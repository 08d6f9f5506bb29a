#include "data_dir/startup.h"

#include "data_dir/pending_migration.h"
#include "storage/init_storage.h"

namespace vorda::data_dir {

Status start(shell::App& app) { return start(app, MoveHooks{}); }

Status start(shell::App& app, const MoveHooks& hooks) {
  auto pending = read_pending_migration(app);
  if (!pending) return storage::init_storage(app);
  // Not awaited: the data root stays unset and the databases closed until the move ends.
  app.runtime().spawn(
      [&app, record = *pending, hooks] { run_pending_migration(app, record, hooks); });
  return {};
}

}  // namespace vorda::data_dir
