#pragma once
// File operations confined beneath a folder's descriptor. The kernel walks every path beneath
// the descriptor (openat2 with RESOLVE_BENEATH), and the last step (create, replace, remove) acts
// on one name inside an open folder without following a link there; so a link or folder swapped
// in between a caller's check and the operation can make it fail, never land elsewhere. Every
// writer of files the interface names goes through here. All of it blocks; nothing keeps state.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/files.h"

namespace vorda::beneath {

// How links on the way are taken.
enum class Links {
  inside,  // a relative link that stays beneath the root is followed; the kernel judges it
  none,    // no link at all: the caller judged the path with its links resolved, so a link met
           // now was swapped in since
};

// A value, or the errno of the step that failed (kGuarded: the caller's guard refused a name).
inline constexpr int kGuarded = -1;
template <class T>
struct Sys {
  std::optional<T> value;
  int error = 0;
  explicit operator bool() const { return value.has_value(); }
  T& operator*() { return *value; }
  T* operator->() { return &*value; }
};

// openat2(root_fd, text, flags | O_CLOEXEC, mode) beneath the root; no magic links either way.
// `text` is relative with "/" separators. Invalid with errno set on failure (ENOSYS: a kernel
// without openat2).
files::UniqueFd open(int root_fd, const char* text, int flags, mode_t mode, Links links);

// One name inside an open folder: where a file is created, replaced or removed. Every operation
// acts on that folder's entry and never follows a link in the name.
struct Place {
  files::UniqueFd folder;  // O_PATH | O_DIRECTORY
  std::string name;        // one component, neither "." nor ".."
  // The text ended with a separator or a "." step: it named a folder. Opening or creating a file
  // there fails as the system fails for "name/" (EISDIR, ENOTDIR).
  bool folder_only = false;

  // openat with O_NOFOLLOW | O_CLOEXEC added; invalid with errno set on failure.
  files::UniqueFd open(int flags, mode_t mode = 0) const;
  // fstatat of the name; `follow` follows a link there (only to read what it names).
  bool stat(struct stat& out, bool follow) const;
  // unlinkat; `flags` 0 or AT_REMOVEDIR. False with errno set on failure.
  bool remove(int flags) const;
};

// `text` ("/"-separated; empty and "." steps do not count) as the folder above its last component
// ("." for none) and that component. Errors: EINVAL for a ".." step, EISDIR for a text that names
// the root itself.
struct Split {
  std::string folder;
  std::string name;
  bool folder_only = false;  // as Place::folder_only
};
Sys<Split> split(std::string_view text);

// Asked for each folder a walk makes and for the last name it opens, with the folder that holds
// it: true keeps the name out (the walk fails with kGuarded).
using Guard = std::function<bool(int folder_fd, std::string_view name)>;

struct Walk {
  Links links = Links::inside;
  bool make_folders = false;  // missing folders on the way are made, as mkdir -p does
  mode_t folder_mode = 0777;  // before the umask
  Guard guard;
};

// The folder that holds the last component of `text` ("/"-separated; empty and "." steps do not
// count), opened beneath `root_fd`, with that component. Errors: EINVAL for a ".." step, EISDIR for
// a text that names the root itself, ENOENT for a missing folder that is not made, ENOTDIR,
// ELOOP or EXDEV for a link where none may be (Links::none, or an absolute link), kGuarded.
Sys<Place> place(int root_fd, std::string_view text, const Walk& walk);

// The folder `text` names beneath `root_fd` (the root itself for an empty text), made with its
// missing parents when `walk.make_folders` says so; O_PATH | O_DIRECTORY.
Sys<files::UniqueFd> folder(int root_fd, std::string_view text, const Walk& walk);

// Removes the entry at `at`: a link as itself, a file, or a folder with everything below it, no
// link followed on the way down. False with errno set at the first failure; what was removed
// before it stays removed.
bool remove_tree(const Place& at);

// True when `folder_fd` is the very folder `root_fd` is open on.
bool same_folder(int folder_fd, int root_fd);

}  // namespace vorda::beneath
