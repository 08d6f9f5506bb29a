/*
 * Resolves, reads, writes and removes the small files through which the choice of a data root
 * survives a restart. The path helpers pass an unknown configuration folder on as nullopt, so that
 * readers treat it just like a missing file. Saving the location replaces the file as a whole,
 * whereas write_whole_file overwrites in place.
 */
#include "data_dir/config_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "data_dir/text_trim.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace vorda::data_dir {
namespace {

std::optional<fs::path> in_config(shell::App& app, const char* name) {
  auto folder = config_folder(app);
  if (!folder) return std::nullopt;
  return *folder / name;
}

}  // namespace

std::string error_text(const std::error_code& ec) { return ec.message(); }

std::optional<fs::path> config_folder(shell::App& app) {
  const auto& folder = app.shell().folders().config;
  // Joining a name to an empty path would give a path relative to the working folder.
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::optional<fs::path> location_file_path(shell::App& app) {
  return in_config(app, paths::kLocationFileName);
}
std::optional<fs::path> pending_migration_path(shell::App& app) {
  return in_config(app, paths::kPendingMigrationName);
}
std::optional<fs::path> migration_error_path(shell::App& app) {
  return in_config(app, paths::kMigrationErrorName);
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto text = files::read_file(path);
  if (!text || !unicode::valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<fs::path> read_saved_location(shell::App& app) {
  auto file = location_file_path(app);
  if (!file) return std::nullopt;
  auto text = read_utf8_file(*file);
  if (!text) return std::nullopt;
  // An untrimmed newline at the end of the file would become part of the folder's name.
  auto trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

Status write_whole_file(const fs::path& path, std::string_view content, bool sync) {
  // O_TRUNC empties the file before the write, so a later failure leaves it short. The mode counts
  // only for a newly created file.
  auto fd = files::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (!fd) return std::move(fd).take_error();
  if (auto s = files::write_all(fd->get(), content); !s) return s;
  if (sync && ::fsync(fd->get()) != 0) return err(files::errno_text(errno));
  // The result of closing is passed on, as some file systems report a failed write only there.
  return fd->close();
}

Status save_location(const fs::path& location_file, const fs::path& root) {
  std::error_code ec;
  fs::create_directories(location_file.parent_path(), ec);  // a failure shows at the write
  // A value here means failure, the reverse of a Status.
  if (auto failure = files::replace_file(location_file, root.string(), kConfigReplace))
    return err(std::move(failure->text));
  return {};
}

void remove_file_and_tmp(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  // "<name>.tmp" and the "<name>.tmp.<suffix>" names that replace_file writes.
  const std::string prefix = path.filename().string() + ".tmp";
  for (const fs::path& entry : files::folder_entries(path.parent_path())) {
    const std::string name = entry.filename().string();
    // The dot matters: for pending-migration.json, pending-migration.json.tmp.x1 is removed but
    // pending-migration.json.tmpl stays.
    if (name == prefix || name.starts_with(prefix + ".")) fs::remove(entry, ec);
  }
}

}  // namespace vorda::data_dir
