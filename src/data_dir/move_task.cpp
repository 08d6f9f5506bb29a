#include "data_dir/move_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "data_dir/config_files.h"
#include "data_dir/root_lock.h"
#include "support/json.h"
#include "support/logging.h"
#include "support/paths.h"

namespace vorda::data_dir {
namespace {

// Flushes the new root's file system, so that the old root is deleted only once its copy is on
// the disk.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

std::set<std::string> known_entries_present(const fs::path& to) {
  std::set<std::string> present;
  for (const char* entry : kKnownDataEntries) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to / entry, ec))) present.insert(entry);
  }
  return present;
}

// Saves the new location and drops the queued move; the old root goes last, once nothing points
// at it any more.
Status switch_to(shell::App& app, const PendingMigration& record) {
  auto location = location_file_path(app);
  if (!location) return err(kNoWritableConfigFolder);
  if (auto s = save_location(*location, record.to); !s)
    return err(fmt::format("Couldn't save the new location: {}", s.error()));
  if (auto pending = pending_migration_path(app)) remove_file_and_tmp(*pending);
  if (record.delete_old) {
    std::error_code ec;
    fs::remove_all(record.from, ec);  // what cannot be removed stays
  }
  return {};
}

// Copy, verify and switch; the error is the text of the migration-error event.
Status move_data(shell::App& app, const PendingMigration& record, const MoveHooks& hooks) {
  const fs::path from = record.from;
  const fs::path to = record.to;
  try {
    if (auto copied = copy_data_dir_blocking(from, to, app, hooks); !copied)
      return err(fmt::format("Couldn't move your data: {}", copied.error()));
  } catch (const std::exception& e) {
    return err(fmt::format("Migration task failed: {}", e.what()));
  }
  return switch_to(app, record);
}

void reload_main_web_view(shell::App& app) {
  // Web views are touched only on the main thread.
  app.shell().post_to_main([&app] {
    if (auto* main = app.shell().window("main")) main->eval_script("window.location.reload()");
  });
}

}  // namespace

Status copy_data_dir_blocking(const fs::path& from, const fs::path& to, shell::App& app,
                              const MoveHooks& hooks) {
  const SourceTree source = list_source(from);
  MoveProgress progress(source.total_size, [&app](std::uint64_t done, std::uint64_t total) {
    (void)app.emit_event("migration-progress", json::Json{{"done", done}, {"total", total}});
  });
  progress.report();
  if (auto s = copy_tree_with_progress(source, to, progress, hooks.after_file); !s) return s;
  progress.report();
  if (hooks.after_copy) hooks.after_copy(from, to);
  if (auto problem = verify_copy(from, to)) return err(*problem);
  sync_folder(to);
  return {};
}

void roll_back_migration(shell::App& app, const fs::path& to, const std::string& message,
                         const std::set<std::string>& present_before) {
  auto pending = pending_migration_path(app);
  auto saved = read_saved_location(app);
  if (saved && paths::same_folder(*saved, to)) {
    // The new folder is already the saved root: everything in it is the user's data.
    if (pending) remove_file_and_tmp(*pending);
    return;
  }
  for (const char* entry : kKnownDataEntries) {
    // An entry that was there before the move is not the move's to remove.
    if (present_before.count(entry)) continue;
    std::error_code ec;
    const fs::path path = to / entry;
    if (fs::is_directory(fs::symlink_status(path, ec)))
      fs::remove_all(path, ec);
    else
      fs::remove(path, ec);
  }
  if (auto error_file = migration_error_path(app)) {
    std::error_code ec;
    fs::create_directories(error_file->parent_path(), ec);
    (void)write_whole_file(*error_file, message);
  }
  if (pending) remove_file_and_tmp(*pending);
}

namespace {

// A folder that is another process's data root gets nothing copied into it, and its roll-back
// removes nothing from it. A folder that does not exist yet is nobody's root; the copy makes it
// and the opening of the data layer claims it. True when the claim took a lock of its own.
Result<bool> claim_target(shell::App& app, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(to, ec)) return false;
  auto claimed = claim_data_root(app, to);
  if (!claimed) return err(fmt::format("Couldn't move your data: {}", claimed.error()));
  return claimed;
}

std::set<std::string> every_known_entry() {
  return {kKnownDataEntries.begin(), kKnownDataEntries.end()};
}

}  // namespace

void run_pending_migration(shell::App& app, const PendingMigration& record,
                           const MoveHooks& hooks) {
  const fs::path to = record.to;
  const auto claimed = claim_target(app, to);
  const auto present_before = claimed ? known_entries_present(to) : every_known_entry();

  const Status moved = claimed ? move_data(app, record, hooks) : Status(err(claimed.error()));
  if (!moved) {
    log::get("data_dir")->error("{}", log::printable(moved.error()));
    roll_back_migration(app, to, moved.error(), present_before);
    if (claimed && *claimed) release_data_root(app, to);
  }

  (void)hooks.open_data_layer(app);
  reload_main_web_view(app);
  if (moved)
    (void)app.emit_event("migration-done", json::Json::object());
  else
    (void)app.emit_event("migration-error", json::Json{{"message", moved.error()}});
}

}  // namespace vorda::data_dir
