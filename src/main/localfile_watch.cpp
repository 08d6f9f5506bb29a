#include "main/localfile_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

namespace vorda::startup {

namespace {

// A folder on the way: an entry renamed, made or removed, its own move, removal or mode.
constexpr std::uint32_t kFolderEvents =
    IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
// The file: written or cut (its size), linked, unlinked or its mode changed, moved, removed.
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems on which every change is made by this kernel, and so queues its event.
constexpr std::array<long, 8> kLocalFileSystems = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
    F2FS_SUPER_MAGIC, MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, 0x7366746e /* ntfs3 */};

bool on_local_file_system(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  for (long type : kLocalFileSystems)
    if (info.f_type == type) return true;
  return false;
}

bool add_watch(int notify_fd, int fd, std::uint32_t events) {
  // Through the descriptor's own link, followed: the inode watched is the one walked, whatever
  // its name leads to by now.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  return ::inotify_add_watch(notify_fd, link.c_str(), events) >= 0;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The components of a walked text that name a step ("" and "." do not).
std::vector<std::string> steps_of(std::string_view spelled) {
  std::vector<std::string> steps;
  while (!spelled.empty()) {
    auto slash = spelled.find('/');
    auto step = spelled.substr(0, slash);
    if (!step.empty() && step != ".") steps.emplace_back(step);
    spelled.remove_prefix(slash == std::string_view::npos ? spelled.size() : slash + 1);
  }
  return steps;
}

}  // namespace

std::shared_ptr<KeptFileWatch> KeptFileWatch::create() {
  files::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return nullptr;
  return std::shared_ptr<KeptFileWatch>(new KeptFileWatch(std::move(fd)));
}

bool KeptFileWatch::quiet() const {
  int queued = 0;
  return ::ioctl(fd_.get(), FIONREAD, &queued) == 0 && queued == 0;
}

std::optional<struct stat> KeptFileWatch::watch(int root_fd, const std::string& spelled,
                                                int file_fd) const {
  const auto steps = steps_of(spelled);
  if (steps.empty() || !on_local_file_system(file_fd)) return std::nullopt;
  // The folders on the way, opened one step at a time without following a link.
  std::vector<files::UniqueFd> folders;
  std::vector<int> way = {root_fd};
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    folders.emplace_back(
        ::openat(way.back(), steps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folders.back()) return std::nullopt;
    way.push_back(folders.back().get());
  }
  for (int folder : way)
    if (!add_watch(fd_.get(), folder, kFolderEvents)) return std::nullopt;
  if (!add_watch(fd_.get(), file_fd, kFileEvents)) return std::nullopt;
  // With every watch in place, each step must still lead to the inode watched: a change before
  // a watch was placed queued nothing, and is caught here instead.
  way.push_back(file_fd);
  struct stat file {
  }, root{};
  // One file system from the root to the file: a mount on the way could be of another kind.
  if (::fstat(file_fd, &file) != 0 || ::fstat(root_fd, &root) != 0 || root.st_dev != file.st_dev)
    return std::nullopt;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    struct stat named {
    }, held{};
    if (::fstatat(way[i], steps[i].c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(way[i + 1], &held) != 0 || !same_inode(named, held) || held.st_dev != file.st_dev)
      return std::nullopt;
  }
  return file;
}

}  // namespace vorda::startup
