#pragma once
// The queued data move, run at start in place of the immediate opening of the data layer: copy
// the old root into the new folder with progress events, verify the copy, switch the saved
// location (or roll the new folder back), open the data layer, reload the main web view and
// send the one final event (migration-done or migration-error). Runs on the blocking pool.

#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "data_dir/copy_tree.h"
#include "data_dir/pending_migration.h"
#include "shell/app.h"
#include "support/result.h"

namespace vorda::data_dir {

// The names that a roll-back may remove from the new folder, in the order it removes them.
inline constexpr std::array<const char*, 15> kKnownDataEntries = {"routing-tiles",
                                                                  "address-data",
                                                                  "map-tiles",
                                                                  "offline-styles",
                                                                  "poi-data",
                                                                  "vorda_data.db",
                                                                  "vorda_data.db-wal",
                                                                  "vorda_data.db-shm",
                                                                  "alerts.db",
                                                                  "alerts.db-wal",
                                                                  "alerts.db-shm",
                                                                  ".autostart-initialized",
                                                                  "vorda_area_study.db",
                                                                  "vorda_area_study.db-wal",
                                                                  "vorda_area_study.db-shm"};

// Opening the data layer: resolving the data root, then opening what lives under it. The
// databases belong to a layer above this one, so the program's start hands the step in.
using OpenDataLayer = std::function<Status(shell::App&)>;

// The step the move ends with, and points where tests watch or disturb a move. Each runs on the
// blocking thread of the move; `open_data_layer` is required.
struct MoveHooks {
  OpenDataLayer open_data_layer;
  AfterFile after_file;
  std::function<void(const fs::path& from, const fs::path& to)> after_copy;
};

// The copy and its verification; the error text is the move's failure cause.
Status copy_data_dir_blocking(const fs::path& from, const fs::path& to, shell::App& app,
                              const MoveHooks& hooks = {});

// Removes from `to` the known entries that the move put there (those absent from `to` before the
// copy, listed in `present_before`), writes the error file and drops the queued move. When `to`
// is already the saved data root it only drops the queued move.
void roll_back_migration(shell::App& app, const fs::path& to, const std::string& message,
                         const std::set<std::string>& present_before);

// The whole move, on the calling thread (a blocking-pool thread), of a record that
// read_pending_migration and moves_root accepted.
void run_pending_migration(shell::App& app, const PendingMigration& record,
                           const MoveHooks& hooks = {});

}  // namespace vorda::data_dir
