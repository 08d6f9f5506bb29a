#pragma once
// The three files in the per-user configuration folder that carry the data root across
// restarts: data-location.txt, pending-migration.json and migration-error.txt. Each resolver
// gives nullopt when the configuration folder cannot be resolved; callers then treat the file
// as absent.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "support/files.h"
#include "support/result.h"

namespace vorda::data_dir {

namespace fs = std::filesystem;

// The answer where one of the files must be written but the configuration folder is unknown.
inline constexpr const char* kNoWritableConfigFolder = "No writable config directory.";

std::optional<fs::path> config_folder(shell::App& app);
std::optional<fs::path> location_file_path(shell::App& app);
std::optional<fs::path> pending_migration_path(shell::App& app);
std::optional<fs::path> migration_error_path(shell::App& app);

// The trimmed text of data-location.txt; nullopt when it is missing, unreadable, not UTF-8
// or blank.
std::optional<fs::path> read_saved_location(shell::App& app);

// Saves `root` as the whole content of data-location.txt, creating the configuration folder.
// The text goes to a temporary file that then replaces the old one, so that a process ending
// half-way never leaves a truncated location behind. The error is the file-system text.
Status save_location(const fs::path& location_file, const fs::path& root);

// The whole file as UTF-8 text; nullopt on a read error or invalid UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& path);

// How the configuration files are replaced: synced before the rename, readable by all.
inline const files::ReplaceOptions kConfigReplace{.durability = files::Durability::fsync,
                                                  .mode = 0644};

// Writes `content` as the whole file (created or truncated, never through a link in the last
// component); `sync` flushes it to the disk.
Status write_whole_file(const fs::path& path, std::string_view content, bool sync = false);

// Removes the file and the temporary names a write cut short may have left beside it
// (pending-migration.json.tmp, pending-migration.json.tmp.<suffix>); failures are ignored.
void remove_file_and_tmp(const fs::path& path);

// The file-system error text of an error code.
std::string error_text(const std::error_code& ec);

}  // namespace vorda::data_dir
