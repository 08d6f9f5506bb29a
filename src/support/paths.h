#pragma once
// The one set of rules that says whether a path from the interface, an archive or the user lies
// inside a folder. Every boundary (data files, the search registry, region files, the data
// directory's own comparisons) asks these, so they cannot disagree; callers wrap the answers in
// their own error texts.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/beneath.h"
#include "support/files.h"
#include "support/result.h"

namespace vorda::paths {

// True when a component of `text`, split at any of `separators`, is "..".
bool has_parent_component(std::string_view text, std::string_view separators);

// True when the ".." components of a relative text reach above its start: "a/../b" stays,
// "a/../../b" climbs.
bool climbs_above_start(std::string_view text, std::string_view separators);

// True when a relative data path would leave its folder by its text alone: absolute, a drive
// letter, a network-share or root separator at the start, or a ".." component ("/" and "\"
// both separate).
bool leaves_root_lexically(std::string_view relative);

// Where `path` lies against `folder`, component by component after lexical normalisation
// (an empty name of a trailing separator and "." components do not count).
enum class Placement { outside, same, below };
Placement place_lexically(const std::filesystem::path& folder, const std::filesystem::path& path);

// `p` made absolute with every symbolic link in its existing part followed, a dangling one
// included (creating the file would follow it); a part that does not exist yet is kept as
// written. Empty when the file system refuses to tell or links loop.
std::optional<std::filesystem::path> resolve_links(const std::filesystem::path& p);

// True when `path`, links followed, is `folder` (links followed) or lies below it. A path that
// does not exist yet is judged by its nearest existing parent; one that cannot be resolved is
// outside.
bool stays_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// True when `a` and `b` name the same folder, as written or with links followed.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` lies strictly below `folder`, as written or with links followed. A sibling
// such as /data/doro2 beside /data/doro is not below it.
bool strictly_below(const std::filesystem::path& folder, const std::filesystem::path& path);

// The lock file at the top of a data root that keeps a second process off it.
inline constexpr const char* kRootLockName = ".vorda-doro.lock";

// The files in the configuration folder that steer the next start: the saved data root, the
// queued data move, the message of the last failed move, and the first-run marker of the start
// with the log-on.
inline constexpr const char* kLocationFileName = "data-location.txt";
inline constexpr const char* kPendingMigrationName = "pending-migration.json";
inline constexpr const char* kMigrationErrorName = "migration-error.txt";
inline constexpr const char* kAutostartMarkerName = ".autostart-initialized";

// The folders whose top holds files of the core's own, each with its own table of names.
enum class CoreFolder {
  // The user database and the area-study database with their -wal, -shm and -journal
  // companions, and the root's lock file. A truncated -wal loses every acknowledged write, a
  // planted -journal is rolled back into the database at the next open, and a lock file removed
  // lets a second process open the same databases.
  data_root,
  // The four steering files above and the temporary names they are written under
  // ("<name>.tmp", "<name>.tmp.<suffix>"). A planted saved location or queued move makes any
  // folder the data root, or copies and deletes it at the next start.
  config,
};

// True when `path` is, or lies below, one of the core's own files at the top of `folder`, by the
// table of `kind`. Judged as written and with links followed, and without regard to ASCII case,
// so that "./", "map-tiles/../", a link or a case-folding volume cannot spell them another way.
// Nothing from the interface may read, write, replace or remove them.
bool names_reserved_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                         CoreFolder kind = CoreFolder::data_root);

// How the caller uses a resolved path. A writer creates or replaces the file: a symbolic link in
// the last component is then refused like a path outside the root, so a dangling link cannot
// make a file appear elsewhere and a link to another data file is not written through. (The root
// itself may be a link the user chose.)
enum class Access { read, write };

// Joins a relative data path to the data root, or refuses it. Backslashes separate folders as
// slashes do; an empty path names the root itself. A path that reaches outside the root through
// a symbolic link is refused as well. Errors: "Path is outside the data directory: {relative}",
// "Path is reserved for the application's database: {relative}" for names_reserved_file, or the
// system's own text for a name too long to use ("File name too long").
Result<std::filesystem::path> resolve_data_path(const std::filesystem::path& root,
                                                std::string_view relative,
                                                Access access = Access::read);

// A descriptor of `root` to open data files beneath (O_PATH: it reads nothing by itself);
// invalid when the root cannot be opened.
files::UniqueFd open_root(const std::filesystem::path& root);

// Opens a data file for reading as resolve_data_path judges it, with `flags` added to O_RDONLY |
// O_CLOEXEC. The kernel walks the path beneath `root_fd`, a descriptor of `root` from open_root,
// with no link allowed on the way, so the file opened is the file judged and nothing can swap a
// component between the check and the open. A path through a symbolic link, a kernel without
// openat2, an invalid `root_fd` or a file missing beneath it (the root may be a folder made anew
// since) take resolve_data_path and then open. Errors: resolve_data_path's texts, or errno_text.
// `route`, when given, says how the file was reached: `beneath` when the kernel walked the text
// beneath `root_fd` with no link on the way (the text then names that very file as it lies).
enum class Route { beneath, judged };
Result<files::UniqueFd> open_data_file(const std::filesystem::path& root, int root_fd,
                                       std::string_view relative, int flags = 0,
                                       Route* route = nullptr);

// `relative` as open_data_file's walk beneath the root spells it to the system, kept by a caller
// that asks about the same name again and again; nothing (errno ENAMETOOLONG) when no system call
// takes it.
std::optional<std::string> beneath_spelling(std::string_view relative);
// lstat of a text beneath_spelling gave, beneath `root_fd`: a link in the last component is
// reported as the link, a folder on the way is followed as the system follows it. Meant for a
// text that open_data_file reached `beneath`; false (errno set) when there is nothing to report.
bool stat_spelled_beneath(int root_fd, const std::string& spelled, struct stat& out);

// Where a writer creates, replaces or removes a data file: the folder that holds it, opened beneath
// a descriptor of the data root, and its name there. The path is judged first by
// resolve_data_path (whose texts a refusal carries), then walked by the kernel beneath the root,
// following only links that stay beneath it (an absolute link inside the root is taken as its
// path with links resolved); so a link or folder swapped in after the judgement makes the walk
// fail, never lead elsewhere, and a reserved name met at the top of the root is refused however
// the walk got there. With Folders::make, missing folders on the way are made.
enum class Folders { existing, make };
struct DataPlace {
  std::optional<beneath::Place> place;
  std::filesystem::path path;  // as resolve_data_path joined it, for texts and log lines
  // Why there is no place: the system's errno for a step on the way (ENOENT, ENOTDIR: nothing
  // there; EISDIR: the path names the root itself), or 0 when the path rule refused the path.
  int error = 0;
  std::string text;  // the rule's text, or errno_text(error)
  explicit operator bool() const { return place.has_value(); }
};
DataPlace place_data_file(const std::filesystem::path& root, std::string_view relative,
                          Access access, Folders folders);

// The folder a text names inside the data root (relative to it, or absolute and inside it, as
// resolve_inside_root takes it), opened beneath the root with O_PATH and made with its missing
// parents; for a writer that puts files below it. Errors as for place_data_file.
struct DataFolder {
  files::UniqueFd fd;
  int error = 0;
  std::string text;
  explicit operator bool() const { return static_cast<bool>(fd); }
};
DataFolder make_data_folder(const std::filesystem::path& root, std::string_view text);

// The guard of a walk beneath `root_fd`, a descriptor of a data root: the core's own file names
// are kept out at the top of the root.
beneath::Guard reserved_at_top(int root_fd);

// A path inside the data root: relative to it (as resolve_data_path), or absolute and inside it.
// An absolute path is answered with its links followed, so the file opened is the file judged.
// Same error texts as resolve_data_path.
Result<std::filesystem::path> resolve_inside_root(const std::filesystem::path& root,
                                                  std::string_view text,
                                                  Access access = Access::read);

// True when the last component of `path` (trailing separators and "." steps aside) is a
// symbolic link, dangling or not. Its folder is judged with links followed.
bool ends_in_link(const std::filesystem::path& path);

}  // namespace vorda::paths
