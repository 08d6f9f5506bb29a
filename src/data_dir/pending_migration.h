#pragma once
// The queued data move, kept in pending-migration.json until the move at the next start ends.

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
// An object with all three keys of the right types; other keys are ignored.
std::optional<PendingMigration> parse_pending_migration(std::string_view text);

// nullopt when the configuration folder is unresolvable or the file is missing, unreadable
// or malformed.
std::optional<PendingMigration> read_pending_migration(shell::App& app);

// Writes the record under a fresh temporary name, then renames it over `path`. The error is the
// file-system text; after a failure the old record stays and the temporary file is gone.
Status write_pending_migration(const std::filesystem::path& path, const PendingMigration& record);

}  // namespace vorda::data_dir
