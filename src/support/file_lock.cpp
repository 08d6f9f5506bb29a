#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorda::files {
namespace {

// The lock guards the file that the name holds: a name removed or replaced between the open and
// the lock leaves a lock that nobody else would look for.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::try_take(const std::filesystem::path& path) {
  // A name that keeps being replaced under us is not worth more than a few tries.
  for (int attempt = 0; attempt < 8; ++attempt) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    bool made = true;
    UniqueFd fd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
    if (!fd && errno == EEXIST) {
      made = false;
      fd = UniqueFd(::open(path.c_str(), kFlags));
    }
    if (!fd) return err(errno_text(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::optional<FileLock>();
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (still_named(fd.get(), path)) return std::optional<FileLock>(FileLock(std::move(fd), made));
  }
  return err("the lock file keeps being replaced");
}

}  // namespace vorda::files
