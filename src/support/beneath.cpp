/*
 * Turns relative path texts into work on open descriptors beneath a root. `place` cuts a text into
 * components, opens the folder above the last one through `open`, or through `make_missing` where
 * folders may be made, and returns that folder with the remaining name; Place's methods, `folder`
 * and `remove_tree` then act on that pair. Failures travel as errno values: inside the Sys result
 * from the calls that take a text to split, in errno itself from those that answer a descriptor or
 * a bool, so errno has to survive from a failed call to whoever reads it.
 */
#include "support/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorda::beneath {

namespace {

struct Steps {
  // Views into the text given to `steps_of`, which has to outlive them.
  std::vector<std::string_view> names;
  bool folder_only = false;  // a separator or a "." step after the last name
};

// The components of `text`; EINVAL for a ".." step, which no caller's text holds once judged.
Sys<Steps> steps_of(std::string_view text) {
  Steps steps;
  std::size_t start = 0;
  // With `<=`, the end of the text after a last separator gets a turn too: "a/b/" gives "a", "b"
  // and then an empty step at start 4, which sets folder_only. A leading separator gives an empty
  // step before any name, so "/a" reads as plain "a".
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    auto step = text.substr(start, end - start);
    if (step == "..") return {std::nullopt, EINVAL};
    if (step.empty() || step == ".") {
      steps.folder_only = !steps.names.empty();
    } else {
      steps.names.push_back(step);
      steps.folder_only = false;
    }
    start = end + 1;
  }
  return {std::move(steps)};
}

std::string joined(const std::vector<std::string_view>& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text.push_back('/');
    text += names[i];
  }
  return text.empty() ? std::string(".") : text;
}

// A component-by-component walk for a kernel without openat2: no link anywhere, no ".." step,
// which is what Links::none asks; a caller that allows links inside then retries with the text
// resolved, as it does for an absolute link.
files::UniqueFd open_step_by_step(int root_fd, const char* text, int flags, mode_t mode) {
  auto steps = steps_of(text);
  if (!steps) {
    errno = steps.error;
    return {};
  }
  const auto& names = steps->names;
  files::UniqueFd current(::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; current && i < names.size(); ++i) {
    const std::string name(names[i]);
    const bool last = i + 1 == names.size();
    // Only the last step gets the caller's flags. The folders above it are opened O_PATH, which
    // asks for no read permission on them.
    const int step_flags =
        last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    files::UniqueFd next(::openat(current.get(), name.c_str(), step_flags, mode));
    if (!next) {
      // The fstatat below overwrites errno, so the error of the open is kept aside and put back.
      int error = errno;
      struct stat info {};
      // A link met as a folder reads as "not a folder"; say what it is.
      if (error == ENOTDIR &&
          ::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode))
        error = ELOOP;
      errno = error;
      return {};
    }
    current = std::move(next);
  }
  // The text named the root itself. `current` is merely an O_PATH descriptor of it, so the root is
  // opened again with the flags the caller wants.
  if (current && names.empty())
    return files::UniqueFd(::openat(root_fd, ".", flags | O_CLOEXEC, mode));
  return current;
}

// Folders from the first missing one on, each made beneath the folder before it and opened
// without following a link: one that appeared meanwhile in its place fails the walk.
Sys<files::UniqueFd> make_missing(int root_fd, const std::vector<std::string_view>& names,
                                  std::size_t count, const Walk& walk) {
  files::UniqueFd current = open(root_fd, ".", O_PATH | O_DIRECTORY, 0, walk.links);
  if (!current) return {std::nullopt, errno};
  bool made = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name(names[i]);
    files::UniqueFd next;
    // Existing folders are looked up from the root with the whole prefix, so that a link on the
    // way is judged against the root. For a/b/c with only "a" present, "a" opens, "a/b" is missing
    // and is made inside "a"; from then on `made` skips the lookup and "c" is made straight inside
    // "b".
    if (!made) {
      next = open(root_fd, joined(names, i + 1).c_str(), O_PATH | O_DIRECTORY, 0, walk.links);
      if (!next && errno != ENOENT) return {std::nullopt, errno};
    }
    if (!next) {
      if (walk.guard && walk.guard(current.get(), name)) return {std::nullopt, kGuarded};
      // EEXIST is no failure: another process may have made the folder since the lookup. The open
      // that follows decides whether what lies there is a real folder.
      if (::mkdirat(current.get(), name.c_str(), walk.folder_mode) != 0 && errno != EEXIST)
        return {std::nullopt, errno};
      made = true;
      next = files::UniqueFd(
          ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return {std::nullopt, errno};
    }
    current = std::move(next);
  }
  return {std::move(current)};
}

}  // namespace

files::UniqueFd open(int root_fd, const char* text, int flags, mode_t mode, Links links) {
  open_how how{};
  // The cast to unsigned comes first because the field has 64 bits: a negative int would be
  // sign-extended into flag bits that the kernel rejects.
  how.flags = static_cast<unsigned int>(flags) | O_CLOEXEC;
  // openat2, unlike openat, fails with EINVAL when a mode comes without a creating flag, so the
  // mode is dropped here.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (links == Links::none) how.resolve |= RESOLVE_NO_SYMLINKS;
  // Attempts 0 to 7 may go round again, so a lasting EAGAIN reaches the caller after the ninth
  // call.
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, root_fd, text, &how, sizeof how);
    if (fd >= 0) return files::UniqueFd(static_cast<int>(fd));
    // A rename elsewhere raced a ".." inside a link: the kernel asks for another try.
    if (errno == EAGAIN && attempt < 8) continue;
    if (errno == ENOSYS) return open_step_by_step(root_fd, text, flags, mode);
    return {};
  }
}

files::UniqueFd Place::open(int flags, mode_t mode) const {
  // `name` no longer carries the separator that ended the text, so the kernel cannot apply its
  // rule for "name/" and the check is made here. The stat does not follow links, so a link to a
  // folder fails with ENOTDIR as well.
  if (folder_only) {
    struct stat info {};
    if (!stat(info, false)) {
      if (errno == ENOENT && (flags & O_CREAT)) errno = EISDIR;
      return {};
    }
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return {};
    }
  }
  return files::UniqueFd(
      ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool Place::stat(struct stat& out, bool follow) const {
  return ::fstatat(folder.get(), name.c_str(), &out, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool Place::remove(int flags) const {
  // Without this check, a text such as "notes/" would remove a plain file called "notes".
  if (folder_only) {
    struct stat info {};
    if (!stat(info, false)) return false;
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return ::unlinkat(folder.get(), name.c_str(), flags) == 0;
}

// "a/./b/c/" becomes folder "a/b", name "c" and folder_only true; "c" alone becomes folder "." and
// name "c".
Sys<Split> split(std::string_view text) {
  auto steps = steps_of(text);
  if (!steps) return {std::nullopt, steps.error};
  const auto& names = steps->names;
  if (names.empty()) return {std::nullopt, EISDIR};
  return {Split{joined(names, names.size() - 1), std::string(names.back()), steps->folder_only}};
}

Sys<Place> place(int root_fd, std::string_view text, const Walk& walk) {
  auto steps = steps_of(text);
  if (!steps) return {std::nullopt, steps.error};
  const auto& names = steps->names;
  if (names.empty()) return {std::nullopt, EISDIR};
  // The names are not empty here, so the subtraction cannot wrap. With a single name `above` is 0
  // and `joined` answers ".", the root.
  const std::size_t above = names.size() - 1;
  files::UniqueFd folder =
      open(root_fd, joined(names, above).c_str(), O_PATH | O_DIRECTORY, 0, walk.links);
  if (!folder) {
    if (errno != ENOENT || !walk.make_folders) return {std::nullopt, errno};
    auto made = make_missing(root_fd, names, above, walk);
    if (!made) return {std::nullopt, made.error};
    folder = std::move(*made);
  }
  std::string name(names.back());
  // The guard hears of the last name only once its folder is open, so folders made on the way stay
  // even when the name is refused.
  if (walk.guard && walk.guard(folder.get(), name)) return {std::nullopt, kGuarded};
  return {Place{std::move(folder), std::move(name), steps->folder_only}};
}

Sys<files::UniqueFd> folder(int root_fd, std::string_view text, const Walk& walk) {
  // A string_view need not end in a null byte, which the C call needs, hence the copy.
  const std::string whole(text.empty() ? std::string_view(".") : text);
  files::UniqueFd found = open(root_fd, whole.c_str(), O_PATH | O_DIRECTORY, 0, walk.links);
  if (found) return {std::move(found)};
  if (errno != ENOENT || !walk.make_folders) return {std::nullopt, errno};
  // Something on the way is missing. `place` makes the parents and puts each new name, the last
  // included, to the guard; the last folder itself is made here. A dangling link in the last place
  // also reads as ENOENT above: mkdirat then answers EEXIST and the O_NOFOLLOW open fails.
  auto spot = place(root_fd, text, walk);
  if (!spot) return {std::nullopt, spot.error};
  if (::mkdirat(spot->folder.get(), spot->name.c_str(), walk.folder_mode) != 0 && errno != EEXIST)
    return {std::nullopt, errno};
  files::UniqueFd made(::openat(spot->folder.get(), spot->name.c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made) return {std::nullopt, errno};
  return {std::move(made)};
}

namespace {

// Depth first: a folder's entries go before the folder, as AT_REMOVEDIR takes only an empty one.
// Each level keeps its own directory stream open while it recurses, so a tree of depth n holds
// about n descriptors.
bool remove_entry(int parent, const char* name) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name, 0) == 0;
  files::UniqueFd listing(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!listing) return false;
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return false;
  listing.release();  // the stream owns it now
  bool removed = true;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      removed = errno == 0;
      break;
    }
    std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    if (!remove_entry(dirfd(dir), entry->d_name)) {
      removed = false;
      break;
    }
  }
  // closedir may change errno, which the caller reads as the reason for the failure.
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return removed && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool remove_tree(const Place& at) {
  // `remove_entry` sees the bare name and would remove a file or link there, though the text asked
  // for a folder.
  if (at.folder_only) {
    struct stat info {};
    if (!at.stat(info, false)) return false;
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return remove_entry(at.folder.get(), at.name.c_str());
}

// Inode numbers are unique only within one file system, so the device has to match as well.
bool same_folder(int folder_fd, int root_fd) {
  struct stat folder_status {};
  struct stat root_status {};
  return ::fstat(folder_fd, &folder_status) == 0 && ::fstat(root_fd, &root_status) == 0 &&
         folder_status.st_dev == root_status.st_dev && folder_status.st_ino == root_status.st_ino;
}

}  // namespace vorda::beneath
