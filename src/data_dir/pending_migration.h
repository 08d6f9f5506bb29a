#pragma once
// The queued data move, kept in pending-migration.json until the move at the next start ends.
// The move copies a folder and deletes it, so only a record this program could have written is
// one: anything else counts as no move at all, with the reason for the log.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/app.h"
#include "support/result.h"

namespace vorda::data_dir {

struct PendingMigration {
  std::string from;
  std::string to;
  bool delete_old = true;
};

// One compact object with the keys in the order from, to, delete_old.
std::string serialize(const PendingMigration& record);

// An object with all three keys of the right types, each once (other keys are ignored), whose
// `to` is absolute and neither `from` nor inside it (links followed); otherwise why not.
Result<PendingMigration> parse_pending_migration(std::string_view text);

// The record in the configuration folder: nullopt when the folder is unresolvable or the file is
// missing; an error (why) when it cannot be read or parse_pending_migration refuses it.
Result<std::optional<PendingMigration>> read_pending_migration(shell::App& app);

// Why `record` is not a move of `root`, the data root of this start, compared as set_data_directory
// compares folders; nothing when it is one.
Status moves_root(const PendingMigration& record, const std::filesystem::path& root);

// Writes the record under a fresh temporary name, then renames it over `path`. The error is the
// file-system text; after a failure the old record stays and the temporary file is gone.
Status write_pending_migration(const std::filesystem::path& path, const PendingMigration& record);

}  // namespace vorda::data_dir
