#include "shell/plugins/fs_files.h"

#include <dirent.h>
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

// Removes the entry `name` of the open folder `parent`.
Status remove_at(int parent, const fs::path& shown, const char* name) {
  struct stat info {};
  if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
    return os_error("remove", shown, errno);
  if (S_ISDIR(info.st_mode)) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error("remove", shown, errno);
    DIR* dir = fdopendir(fd);
    if (!dir) {
      int e = errno;
      close(fd);
      return os_error("remove", shown, e);
    }
    Status status;
    while (status) {
      errno = 0;
      dirent* entry = readdir(dir);
      if (!entry) {
        if (errno) status = os_error("remove", shown, errno);
        break;
      }
      std::string_view child = entry->d_name;
      if (child == "." || child == "..") continue;
      status = remove_at(dirfd(dir), shown / child, entry->d_name);
    }
    closedir(dir);
    if (!status) return status;
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0) return os_error("remove", shown, errno);
    return {};
  }
  if (unlinkat(parent, name, 0) != 0) return os_error("remove", shown, errno);
  return {};
}

}  // namespace

Result<files::UniqueFd> open_regular(const fs::path& path, int flags, mode_t mode) {
  // Non-blocking for the open itself: opening a FIFO would otherwise wait for its other end.
  auto fd = files::open_fd(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (!fd) return err(fmt::format("failed to open {}: {}", path.string(), fd.error()));
  struct stat info {};
  if (fstat(fd->get(), &info) != 0) return os_error("open", path, errno);
  if (!S_ISREG(info.st_mode)) return err(fmt::format("not a regular file: {}", path.string()));
  int status_flags = fcntl(fd->get(), F_GETFL);
  if (status_flags < 0 || fcntl(fd->get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    return os_error("open", path, errno);
  return std::move(*fd);
}

Result<std::string> read_regular(const fs::path& path) {
  auto fd = open_regular(path, O_RDONLY, 0);
  if (!fd) return std::move(fd).take_error();
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error("read", path, errno);
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Status remove_tree(const fs::path& path) {
  auto parent = path.parent_path();
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error("remove", path, errno);
  files::UniqueFd owned(fd);
  return remove_at(owned.get(), path, path.filename().c_str());
}

Status make_folders(const fs::path& path, bool parents, mode_t mode) {
  if (parents) {
    fs::path prefix;
    for (const auto& part : path.parent_path()) {
      prefix /= part;
      if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
        return os_error("create the folder", prefix, errno);
    }
    if (::mkdir(path.c_str(), mode) != 0 && !(errno == EEXIST && fs::is_directory(path)))
      return os_error("create the folder", path, errno);
    return {};
  }
  if (::mkdir(path.c_str(), mode) != 0) return os_error("create the folder", path, errno);
  return {};
}

Status OpenFile::write(std::string_view data) {
  std::lock_guard lock(mutex_);
  if (auto s = files::write_all(fd_.get(), data); !s)
    return err(fmt::format("failed to write: {}", s.error()));
  return {};
}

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
