/*
 * Forms and recognises the names of temporary files, and removes those left behind. sweep() lists
 * a folder, and for Depth::tree its subfolders down to kTreeDepth levels, and unlinks regular
 * files that is_staging_name() accepts. An flock marks a file as in use, so a writer has to hold
 * one for as long as its file must survive a sweep.
 */
#include "support/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "support/ascii.h"
#include "support/files.h"

namespace vorda::staging {

namespace {

constexpr std::string_view kPart = ".part";
constexpr std::string_view kDatabasePart = ".db.part";

// A dot and eight lowercase hex digits: ".0a1b2c3d" passes, ".0A1B2C3D" does not.
bool is_hex_suffix(std::string_view text) {
  if (text.size() != 9 || text.front() != '.') return false;
  for (char c : text.substr(1))
    if (!ascii::is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

// `name` without its random suffix, or nothing when it has none.
std::optional<std::string_view> without_suffix(std::string_view name) {
  if (name.size() < 9 || !is_hex_suffix(name.substr(name.size() - 9))) return std::nullopt;
  return name.substr(0, name.size() - 9);
}

bool is_unpacking(std::string_view name) {
  if (!name.starts_with(kUnpacking)) return false;
  auto rest = name.substr(kUnpacking.size());
  if (rest.starts_with('-') && rest.size() > 1) {
    for (char c : rest.substr(1))
      if (!ascii::is_digit(c)) return false;
    return true;
  }
  return is_hex_suffix(rest);
}

// A leftover no writer holds, checked to be the very file its name still names.
void remove_if_left(int folder_fd, const char* name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO of that name; O_NOFOLLOW refuses a link.
  files::UniqueFd file(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {
  }, named{};
  if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  // Between the open and the lock the name may have passed to a newer file, so device and inode
  // are compared again under the lock.
  if (::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return;
  ::unlinkat(folder_fd, name, 0);
}

void sweep_below(int folder_fd, int depth_left) {
  // `folder_fd` may be an O_PATH descriptor, which cannot be listed; opening "." through it gives
  // a readable one.
  files::UniqueFd listing(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return;
  listing.release();  // the stream owns it now
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems leave the type unset. Whatever is neither folder nor regular file is then
    // filed as DT_LNK, which both branches below pass over.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR && depth_left > 0) {
      files::UniqueFd child(
          ::openat(dirfd(dir), entry->d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child) sweep_below(child.get(), depth_left - 1);
    } else if (type == DT_REG && is_staging_name(name)) {
      remove_if_left(dirfd(dir), entry->d_name);
    }
  }
  ::closedir(dir);
}

}  // namespace

std::string replacing(std::string_view name) {
  std::string base(".");
  base += name;
  base += kPart;
  return base;
}

bool is_staging_name(std::string_view name) {
  if (is_unpacking(name)) return true;
  if (name.ends_with(kDatabasePart) && name.size() > kDatabasePart.size()) return true;
  // ".notes.part" alone is not matched, but ".notes.part.0a1b2c3d" is; a name ending in ".db.part"
  // needs no suffix.
  auto base = without_suffix(name);
  if (!base) return false;
  if (base->ends_with(kDatabasePart) && base->size() > kDatabasePart.size()) return true;
  // ".<name>.part": a dot, at least one character of the name, the ending.
  return base->starts_with('.') && base->ends_with(kPart) && base->size() > kPart.size() + 1;
}

void sweep(int folder_fd, Depth depth) {
  sweep_below(folder_fd, depth == Depth::tree ? kTreeDepth : 0);
}

void sweep(const std::filesystem::path& folder, Depth depth) {
  files::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd) sweep(fd.get(), depth);
}

}  // namespace vorda::staging
