#include "data_dir/startup.h"

#include "data_dir/data_root_init.h"
#include "data_dir/pending_migration.h"
#include "data_dir/root_lock.h"
#include "support/logging.h"

namespace vorda::data_dir {
namespace {

// The queued move when it is one this program could have written at its last run: from the root
// this start would use otherwise. Anything else is left where it is and counts as no move.
std::optional<PendingMigration> queued_move(shell::App& app) {
  auto read = read_pending_migration(app);
  if (read && !*read) return std::nullopt;
  Status usable = read ? Status() : Status(err(read.error()));
  if (usable) {
    // Without a root the opening of the data layer fails with its own text.
    auto root = choose_root(app, Warnings::quiet);
    if (!root) return std::nullopt;
    usable = moves_root(**read, *root);
  }
  if (usable) return std::move(**read);
  log::get("data_dir")->warn("Ignoring the queued data move: {}", log::printable(usable.error()));
  return std::nullopt;
}

}  // namespace

Status start(shell::App& app, const MoveHooks& hooks) {
  auto pending = queued_move(app);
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
