#include "shell/web_data_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/logging.h"

namespace vorda::shell {
namespace fs = std::filesystem;
namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool has_entries(const fs::path& folder) {
  std::error_code ec;
  return fs::directory_iterator(folder, ec) != fs::directory_iterator();
}

// Writes out the copied files of the file system that holds `folder`.
std::error_code sync_file_system(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  if (::syncfs(fd) != 0) ec = {errno, std::generic_category()};
  ::close(fd);
  return ec;
}

// The copy between two file systems; `old` stays untouched until the copy is in place.
std::error_code copy_into_place(const fs::path& old, const fs::path& target) {
  fs::path partial = target;
  partial += ".partial";
  std::error_code ec;
  fs::remove_all(partial, ec);  // a copy that an earlier start left unfinished
  ec.clear();
  fs::copy(old, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) ec = sync_file_system(partial.parent_path());
  if (!ec) fs::rename(partial, target, ec);
  if (!ec) ec = sync_file_system(target.parent_path());
  if (ec) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
  }
  return ec;
}

}  // namespace

WebDataFolders web_data_folders(const Folders& folders) {
  return {folders.state / "webkitgtk", folders.cache / "webkitgtk"};
}

fs::path adopt_old_web_data(const fs::path& old, const fs::path& target) {
  if (!is_folder(old)) return target;
  if (is_folder(target) && has_entries(target)) {
    // Both exist: the one in use since the move wins, the other is left as it is.
    log::get()->warn("web view data: {} is in use; the older {} is left in place",
                     log::printable(target.string()), log::printable(old.string()));
    return target;
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (!ec) {
    fs::remove(target, ec);  // an empty folder of its own
    ec.clear();
    fs::rename(old, target, ec);
    if (ec == std::errc::cross_device_link) {
      ec = copy_into_place(old, target);
      if (!ec) {
        std::error_code remove_ec;
        fs::remove_all(old, remove_ec);
        if (remove_ec)
          log::get()->warn("web view data: could not remove the old copy {}: {}",
                           log::printable(old.string()), remove_ec.message());
      }
    }
  }
  if (ec) {
    log::get()->error("web view data: could not move {} to {}: {}; using it where it is",
                      log::printable(old.string()), log::printable(target.string()), ec.message());
    return old;
  }
  log::get()->info("web view data moved from {} to {}", log::printable(old.string()),
                   log::printable(target.string()));
  return target;
}

}  // namespace vorda::shell
