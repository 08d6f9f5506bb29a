/*
 * Walks a folder tree depth first and hands what it finds to a SourcePass. A folder is entered
 * first, its regular files follow while its listing is open, and its subfolders come once the
 * listing is closed. An error returned by the pass travels up through the recursion and ends the
 * walk.
 */
#include "data_dir/source_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "data_dir/root_lock.h"
#include "support/files.h"

namespace vorda::data_dir {
namespace {

enum class Kind { folder, file, other };

Kind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISREG(mode)) return Kind::file;
  return Kind::other;
}

// The kind without following a link; errno is set when it takes a stat that fails.
std::optional<Kind> kind_of(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return Kind::folder;
  if (entry.d_type == DT_REG) return Kind::file;
  if (entry.d_type != DT_UNKNOWN) return Kind::other;
  struct stat info {};
  if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return kind_of(info.st_mode);
}

class Listing {
 public:
  explicit Listing(const fs::path& folder) : dir_(::opendir(folder.c_str())) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir_) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

Status walk_folder(const fs::path& folder, const fs::path& relative, SourcePass& pass) {
  if (auto entered = pass.enter(relative); !entered) return entered;
  std::vector<std::string> subfolders;
  int error_number = 0;
  {
    Listing listing(folder);
    // When the pass answers success here, this folder is left out and the walk goes on with its
    // siblings.
    if (!listing.get()) return pass.unreadable(folder, files::errno_text(errno));
    for (;;) {
      // readdir gives null both at the end and on failure, and errno alone tells them apart, so a
      // value left by an earlier call must be cleared.
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (!entry) {
        error_number = errno;
        break;
      }
      // The view points into the entry, which the next readdir may overwrite; subfolders therefore
      // stores copies.
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The root's lock belongs to the folder and the process holding it, not to the data.
      if (relative.empty() && name == kRootLockName) continue;
      const auto kind = kind_of(listing.get(), *entry);
      if (!kind) {
        error_number = errno;
        break;
      }
      if (*kind == Kind::folder) subfolders.emplace_back(name);
      if (*kind == Kind::file)
        if (auto done = pass.file(::dirfd(listing.get()), entry->d_name); !done) return done;
    }
  }
  if (error_number != 0)
    if (auto s = pass.unreadable(folder, files::errno_text(error_number)); !s) return s;
  for (const auto& name : subfolders)
    if (auto s = walk_folder(folder / name, relative / name, pass); !s) return s;
  return {};
}

}  // namespace

Status walk_source(const fs::path& root, SourcePass& pass) { return walk_folder(root, {}, pass); }

fs::path below(const fs::path& root, const fs::path& relative) {
  // Joining an empty path would add a separator: "/a" / "" gives "/a/".
  return relative.empty() ? root : root / relative;
}

}  // namespace vorda::data_dir
