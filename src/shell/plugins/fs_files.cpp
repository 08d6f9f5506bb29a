/*
 * Opens, reads, writes and creates files for the plugin, working on descriptors once a path has
 * been placed. place_in_scope gives the folder descriptor and the name that open_regular_at and
 * make_folder act on. Both openers end in regular_only, which hands on a descriptor fit for
 * blocking reads. OpenFile and LineReader each own a descriptor and guard its use with a mutex.
 */
#include "shell/plugins/fs_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorda::shell::plugins {
namespace {

namespace fs = std::filesystem;

Error os_error(const char* what, const fs::path& path, int error_number) {
  return err(
      fmt::format("failed to {} {}: {}", what, path.string(), files::errno_text(error_number)));
}

// A descriptor opened without blocking, kept only when it is a regular file, then made blocking.
Result<files::UniqueFd> regular_only(files::UniqueFd fd, const fs::path& path) {
  if (!fd)
    return err(fmt::format("failed to open {}: {}", path.string(), files::errno_text(errno)));
  // Asks the open descriptor, not the path, so a file put under the same name meanwhile cannot be
  // mistaken for the one opened.
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return os_error("open", path, errno);
  if (!S_ISREG(info.st_mode)) return err(fmt::format("not a regular file: {}", path.string()));
  int status_flags = fcntl(fd.get(), F_GETFL);
  // Clears O_NONBLOCK alone and keeps the other status flags, such as O_APPEND.
  if (status_flags < 0 || fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    return os_error("open", path, errno);
  return fd;
}

}  // namespace

Result<files::UniqueFd> open_regular(const fs::path& path, int flags, mode_t mode) {
  // Non-blocking for the open itself: opening a FIFO would otherwise wait for its other end.
  files::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  return regular_only(std::move(fd), path);
}

Result<files::UniqueFd> open_regular_at(const beneath::Place& at, const fs::path& shown, int flags,
                                        mode_t mode) {
  return regular_only(at.open(flags | O_NONBLOCK, mode), shown);
}

Result<std::string> read_regular(const fs::path& path) {
  auto fd = open_regular(path, O_RDONLY, 0);
  if (!fd) return std::move(fd).take_error();
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    // A read may give less than asked, so only 0 means the end: 150000 bytes may come as 65536,
    // 65536 and 18928, then 0.
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("read", path, errno);
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<beneath::Place> place_in_scope(const fs::path& root, const fs::path& path, const char* what,
                                      bool parents, mode_t folder_mode) {
  // Compares names without touching the disk: with the root /a/b, /a/b/c/d gives c/d, while /a/x
  // gives ../x and is refused.
  auto below = path.lexically_relative(root);
  if (below.empty() || *below.begin() == "..")
    return err(fmt::format("forbidden path: {}", path.string()));
  if (below == ".") {
    // The root "/" has no name in a folder above it, so it cannot be given as a place.
    if (!root.has_relative_path()) return os_error(what, path, EISDIR);
    // O_PATH needs no read permission on the folder, as the descriptor only serves as a base:
    // /srv/data becomes a descriptor of /srv and the name "data".
    files::UniqueFd above(::open(root.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!above) return os_error(what, path, errno);
    return beneath::Place{std::move(above), root.filename().string()};
  }
  files::UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return os_error(what, path, errno);
  auto at = beneath::place(
      root_fd.get(), below.string(),
      {.links = beneath::Links::none, .make_folders = parents, .folder_mode = folder_mode});
  if (!at) return os_error(what, path, at.error);
  return std::move(*at);
}

Status make_folder(const beneath::Place& at, const fs::path& shown, bool parents, mode_t mode) {
  if (::mkdirat(at.folder.get(), at.name.c_str(), mode) == 0) return {};
  // Kept because the stat below may overwrite errno. EEXIST is forgiven only when the name is a
  // folder; a file there stays an error.
  const int error = errno;
  struct stat info {};
  if (parents && error == EEXIST && at.stat(info, false) && S_ISDIR(info.st_mode)) return {};
  return os_error("create the folder", shown, error);
}

Status OpenFile::write(std::string_view data) {
  std::lock_guard lock(mutex_);
  if (auto s = files::write_all(fd_.get(), data); !s)
    return err(fmt::format("failed to write: {}", s.error()));
  return {};
}

// Bytes past the returned line stay in buffer_ for the next call. A file holding "a\r\nb" answers
// "a", then "b" once a read gives 0, then none; a blank line is an empty string, not none.
Result<std::optional<std::string>> LineReader::next() {
  std::lock_guard lock(mutex_);
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (line.ends_with('\r')) line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (at_end_) {
      if (buffer_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(buffer_, {}));
    }
    char chunk[64 * 1024];
    ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(fmt::format("failed to read: {}", files::errno_text(errno)));
    if (n == 0)
      at_end_ = true;
    else
      buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace vorda::shell::plugins
