#include "downloads/ensure_db.h"

#include <sys/stat.h>

#include "downloads/data_files.h"
#include "downloads/download_to_file.h"
#include "downloads/quick_check.h"
#include "downloads/unzip_db.h"
#include "support/logging.h"

namespace vorda::downloads {

namespace fs = std::filesystem;

namespace {

// The command already runs on the blocking pool, so the check runs right here.
bool passes_quick_check(const fs::path& database) {
  try {
    return sqlite_quick_check(database);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Result<std::string> ensure_db_from_zip(shell::App& app, const std::string& url,
                                       const std::string& zip_relative_path,
                                       const std::string& dest_relative_path) {
  // The destination may be removed and is replaced: a writer's path.
  auto destination = data_file_path(app, dest_relative_path, paths::Access::write);
  if (!destination) return std::move(destination).take_error();

  struct stat st;
  if (::stat(destination->c_str(), &st) == 0) {
    if (passes_quick_check(*destination)) return destination->string();
    log::get()->info("Search DB at {} failed integrity check; deleting and re-downloading",
                     log::debug_quoted(destination->string()));
    (void)remove_placed_file(
        data_file_place(app, dest_relative_path, paths::Access::write, paths::Folders::existing),
        "Failed to delete file");
  }

  auto downloaded = download_url_to_file(app, url, zip_relative_path);
  if (!downloaded) return std::move(downloaded).take_error();
  auto unpacked = unzip_first_db(app, zip_relative_path, dest_relative_path);
  if (!unpacked) return unpacked;
  // The download succeeded, so the zip path was accepted.
  (void)remove_placed_file(
      data_file_place(app, zip_relative_path, paths::Access::read, paths::Folders::existing),
      "Failed to delete file");
  return unpacked;
}

}  // namespace vorda::downloads
