#include "support/paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <tuple>
#include <vector>

#include "support/ascii.h"
#include "support/files.h"

namespace vorda::paths {

namespace fs = std::filesystem;

namespace {

// Calls `visit` with each component of `text`; stops early when it answers true.
template <class Visit>
bool any_component(std::string_view text, std::string_view separators, Visit visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (visit(text.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

Error outside_error(std::string_view text) {
  return err(fmt::format("Path is outside the data directory: {}", text));
}

}  // namespace

bool has_parent_component(std::string_view text, std::string_view separators) {
  return any_component(text, separators, [](std::string_view part) { return part == ".."; });
}

bool climbs_above_start(std::string_view text, std::string_view separators) {
  int depth = 0;
  return any_component(text, separators, [&](std::string_view part) {
    if (part == "..") return --depth < 0;
    if (!part.empty() && part != ".") ++depth;
    return false;
  });
}

bool leaves_root_lexically(std::string_view relative) {
  if (relative.empty()) return false;
  char first = relative.front();
  if (first == '/' || first == '\\') return true;  // root, or a network share "\\host"
  if (relative.size() >= 2 && relative[1] == ':' && ascii::is_alpha(first))
    return true;  // a drive letter
  return has_parent_component(relative, "/\\");
}

Placement place_lexically(const fs::path& folder, const fs::path& path) {
  auto f = components(folder);
  auto p = components(path);
  if (p.size() < f.size()) return Placement::outside;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i] != p[i]) return Placement::outside;
  return p.size() == f.size() ? Placement::same : Placement::below;
}

namespace {

// Enough for any sane chain of links; a loop ends here instead of running forever.
constexpr int kMaxLinkHops = 40;

std::optional<fs::path> resolve_links_from(const fs::path& p, int hops) {
  std::error_code ec;
  auto absolute = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  auto resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  // weakly_canonical stops at the first name it cannot reach and keeps the rest as text,
  // normalised: "missing/../link/x" comes back as "link/x" with the link in it, which the file
  // system would follow once "missing" exists or the text is used as it stands. And when that
  // name is a dangling link, creating the file would follow it. A link left in the result is
  // followed here, either way.
  fs::path prefix;
  for (auto part = resolved.begin(); part != resolved.end(); ++part) {
    fs::path next = prefix / *part;
    auto status = fs::symlink_status(next, ec);
    if (ec || !fs::exists(status)) return resolved;  // nothing below here exists
    if (fs::is_symlink(status)) {
      if (hops >= kMaxLinkHops) return std::nullopt;
      auto target = fs::read_symlink(next, ec);
      if (ec) return std::nullopt;
      fs::path rest = target.is_absolute() ? target : prefix / target;
      for (++part; part != resolved.end(); ++part) rest /= *part;
      return resolve_links_from(rest, hops + 1);
    }
    prefix = std::move(next);
  }
  return resolved;
}

}  // namespace

std::optional<fs::path> resolve_links(const fs::path& p) { return resolve_links_from(p, 0); }

bool stays_inside(const fs::path& folder, const fs::path& path) {
  auto base = resolve_links(folder);
  auto target = resolve_links(path);
  return base && target && place_lexically(*base, *target) != Placement::outside;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  if (place_lexically(a, b) == Placement::same) return true;
  // A folder the file system cannot resolve is compared as written.
  return place_lexically(resolve_links(a).value_or(a), resolve_links(b).value_or(b)) ==
         Placement::same;
}

bool strictly_below(const fs::path& folder, const fs::path& path) {
  if (place_lexically(folder, path) == Placement::below) return true;
  return place_lexically(resolve_links(folder).value_or(folder),
                         resolve_links(path).value_or(path)) == Placement::below;
}

namespace {

// A reserved name: `base` followed by one of `endings` ("" for the name alone; one that ends in
// '*' takes whatever follows it).
struct ReservedName {
  std::string_view base;
  std::span<const std::string_view> endings;
};
constexpr std::string_view kAlone[] = {""};
constexpr std::string_view kDatabaseCompanions[] = {"", "-wal", "-shm", "-journal"};
constexpr std::string_view kReplacedThroughTemporary[] = {"", ".tmp*"};

constexpr ReservedName kDataRootNames[] = {
    {"vorda_data.db", kDatabaseCompanions},
    {"vorda_area_study.db", kDatabaseCompanions},
    {kRootLockName, kAlone},
};
constexpr ReservedName kConfigNames[] = {
    {kLocationFileName, kReplacedThroughTemporary},
    {kPendingMigrationName, kReplacedThroughTemporary},
    {kMigrationErrorName, kReplacedThroughTemporary},
    {kAutostartMarkerName, kReplacedThroughTemporary},
};

std::span<const ReservedName> reserved_names(CoreFolder kind) {
  if (kind == CoreFolder::config) return kConfigNames;
  return kDataRootNames;
}

bool ending_matches(std::string_view ending, std::string_view rest) {
  if (ending.ends_with('*')) {
    ending.remove_suffix(1);
    return rest.size() >= ending.size() && ascii::iequals(rest.substr(0, ending.size()), ending);
  }
  return ascii::iequals(rest, ending);
}

bool is_reserved_name(std::string_view name, CoreFolder kind = CoreFolder::data_root) {
  for (const auto& reserved : reserved_names(kind)) {
    if (name.size() < reserved.base.size() ||
        !ascii::iequals(name.substr(0, reserved.base.size()), reserved.base))
      continue;
    for (auto ending : reserved.endings)
      if (ending_matches(ending, name.substr(reserved.base.size()))) return true;
  }
  return false;
}

// The first component of `path` below `folder`, when `path` lies strictly below it.
std::optional<fs::path> first_component_below(const fs::path& folder, const fs::path& path) {
  auto f = components(folder);
  auto p = components(path);
  if (p.size() <= f.size() || !std::equal(f.begin(), f.end(), p.begin())) return std::nullopt;
  return p[f.size()];
}

bool reserved_below(const fs::path& folder, const fs::path& path, CoreFolder kind) {
  auto first = first_component_below(folder, path);
  return first && is_reserved_name(first->string(), kind);
}

Error reserved_error(std::string_view text) {
  return err(fmt::format("Path is reserved for the application's database: {}", text));
}

// The checks every path inside the root passes after the outside rule, on the path as written:
// the core's own files, and for a writer a link in the last component.
Status judge(const fs::path& root, const fs::path& path, std::string_view text, Access access) {
  if (names_reserved_file(root, path)) return reserved_error(text);
  if (access == Access::write && !same_folder(root, path) && ends_in_link(path))
    return outside_error(text);
  return {};
}

// The system refuses such a name at every call, which the link check would otherwise read as
// "cannot be placed" and answer as a path outside the root.
bool name_too_long(const fs::path& path) {
  if (path.native().size() >= PATH_MAX) return true;
  for (const auto& part : path)
    if (part.native().size() > NAME_MAX) return true;
  return false;
}

}  // namespace

bool names_reserved_file(const fs::path& folder, const fs::path& path, CoreFolder kind) {
  if (reserved_below(folder, path, kind)) return true;
  auto base = resolve_links(folder);
  auto target = resolve_links(path);
  // A path the file system cannot resolve is refused by the outside rule before this is asked.
  return base && target && reserved_below(*base, *target, kind);
}

bool ends_in_link(const fs::path& path) {
  fs::path rest = path;
  while (rest.has_relative_path() && (rest.filename().empty() || rest.filename() == "."))
    rest = rest.parent_path();
  if (!rest.has_relative_path() || rest.filename() == "..") return false;
  auto folder = resolve_links(rest.has_parent_path() ? rest.parent_path() : fs::path("."));
  if (!folder) return true;  // a folder that loops cannot hold the file anyway
  struct stat info {};
  return ::lstat((*folder / rest.filename()).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Result<fs::path> resolve_data_path(const fs::path& root, std::string_view relative, Access access) {
  // A NUL would cut the name short at the system call and name another file.
  if (leaves_root_lexically(relative) || relative.find('\0') != std::string_view::npos)
    return outside_error(relative);
  std::string joined = root.string();
  if (!relative.empty()) {
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    for (char c : relative) joined.push_back(c == '\\' ? '/' : c);
  }
  fs::path resolved(joined);
  if (name_too_long(resolved)) return err(files::errno_text(ENAMETOOLONG));
  if (!stays_inside(root, resolved)) return outside_error(relative);
  if (auto s = judge(root, resolved, relative, access); !s) return std::move(s).take_error();
  return resolved;
}

Result<fs::path> resolve_inside_root(const fs::path& root, std::string_view text, Access access) {
  fs::path path(text);
  if (!path.is_absolute()) return resolve_data_path(root, text, access);
  if (text.find('\0') != std::string_view::npos) return outside_error(text);
  auto base = resolve_links(root);
  auto target = resolve_links(path);
  if (!base || !target || place_lexically(*base, *target) == Placement::outside)
    return outside_error(text);
  if (auto s = judge(root, path, text, access); !s) return std::move(s).take_error();
  return *target;
}

namespace {

// The first component of a relative data path that names something ("" and "." do not).
std::string_view first_named_component(std::string_view relative) {
  std::string_view first;
  any_component(relative, "/\\", [&](std::string_view part) {
    if (part.empty() || part == ".") return false;
    first = part;
    return true;
  });
  return first;
}

// What the walk without links refuses to decide for the caller: a link on the way or an absolute
// one (ELOOP, EXDEV), a rename racing the walk (EAGAIN), and a name missing beneath a kept
// descriptor of a root folder that may have been removed and made anew (ENOENT). The full rule
// decides then.
bool needs_full_rule(int error_number) {
  return error_number == ELOOP || error_number == EXDEV || error_number == EAGAIN ||
         error_number == ENOENT;
}

// The text as the kernel walks it beneath a root descriptor, backslashes separating folders too,
// written into `out` as a C string. False (errno ENAMETOOLONG) when no system call takes it.
using BeneathText = std::array<char, PATH_MAX>;
bool beneath_text(std::string_view relative, BeneathText& out) {
  if (relative.size() >= out.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  *std::replace_copy(relative.begin(), relative.end(), out.begin(), '\\', '/') = '\0';
  return true;
}

}  // namespace

files::UniqueFd open_root(const fs::path& root) {
  return files::UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

namespace {

bool met_a_link(int error_number) { return error_number == ELOOP || error_number == EXDEV; }

// `path` with its links resolved, as a text beneath `root` with its links resolved ("." for the
// root itself); nothing when it lies outside or cannot be resolved.
std::optional<std::string> resolved_beneath(const fs::path& root, const fs::path& path) {
  auto base = resolve_links(root);
  auto target = resolve_links(path);
  if (!base || !target || place_lexically(*base, *target) == Placement::outside)
    return std::nullopt;
  return target->lexically_relative(*base).string();
}

// The place of `text` beneath `root_fd`: with links inside followed, and when the walk meets an
// absolute link, once more by the path with its links resolved, where none may be met then.
beneath::Sys<beneath::Place> walk_to_place(const fs::path& root, int root_fd,
                                           const std::string& text, beneath::Walk walk) {
  walk.links = beneath::Links::inside;
  auto found = beneath::place(root_fd, text, walk);
  if (found || !met_a_link(found.error)) return found;
  auto split = beneath::split(text);
  if (!split) return {std::nullopt, split.error};
  auto folder = resolved_beneath(root, root / split->folder);
  if (!folder) return {std::nullopt, EXDEV};
  walk.links = beneath::Links::none;
  return beneath::place(root_fd, *folder + "/" + split->name + (split->folder_only ? "/" : ""),
                        walk);
}

// What a failed walk beneath the root answers: a link swapped in, or a reserved name reached
// another way, reads as the rule's refusal would.
std::pair<int, std::string> walk_failure(int error_number, std::string_view relative) {
  if (error_number == beneath::kGuarded) return {0, reserved_error(relative).text};
  if (met_a_link(error_number)) return {0, outside_error(relative).text};
  return {error_number, files::errno_text(error_number)};
}

}  // namespace

beneath::Guard reserved_at_top(int root_fd) {
  return [root_fd](int folder_fd, std::string_view name) {
    return is_reserved_name(name) && beneath::same_folder(folder_fd, root_fd);
  };
}

DataPlace place_data_file(const fs::path& root, std::string_view relative, Access access,
                          Folders folders) {
  DataPlace out;
  auto judged = resolve_data_path(root, relative, access);
  if (!judged) {
    out.text = judged.error();
    return out;
  }
  out.path = std::move(*judged);
  auto fail = [&](int error_number) {
    std::tie(out.error, out.text) = walk_failure(error_number, relative);
    return std::move(out);
  };
  BeneathText text;
  if (!beneath_text(relative, text)) return fail(errno);
  auto root_fd = open_root(root);
  if (!root_fd) return fail(errno);
  beneath::Walk walk{.make_folders = folders == Folders::make,
                     .guard = reserved_at_top(root_fd.get())};
  auto found = walk_to_place(root, root_fd.get(), text.data(), walk);
  if (!found) return fail(found.error);
  out.place = std::move(*found);
  return out;
}

DataFolder make_data_folder(const fs::path& root, std::string_view text) {
  DataFolder out;
  auto fail = [&](int error_number) {
    std::tie(out.error, out.text) = walk_failure(error_number, text);
    return std::move(out);
  };
  auto judged = resolve_inside_root(root, text, Access::write);
  if (!judged) {
    out.text = judged.error();
    return out;
  }
  auto root_fd = open_root(root);
  if (!root_fd) return fail(errno);
  beneath::Walk walk{.make_folders = true, .guard = reserved_at_top(root_fd.get())};
  // An absolute text comes back with its links resolved; a relative one is walked as sent first.
  if (!fs::path(text).is_absolute()) {
    BeneathText spelled;
    if (!beneath_text(text, spelled)) return fail(errno);
    auto found = beneath::folder(root_fd.get(), spelled.data(), walk);
    if (found || !met_a_link(found.error)) {
      if (!found) return fail(found.error);
      out.fd = std::move(*found);
      return out;
    }
  }
  auto resolved = resolved_beneath(root, *judged);
  if (!resolved) return fail(EXDEV);
  walk.links = beneath::Links::none;
  auto found = beneath::folder(root_fd.get(), *resolved, walk);
  if (!found) return fail(found.error);
  out.fd = std::move(*found);
  return out;
}

Result<files::UniqueFd> open_data_file(const fs::path& root, int root_fd, std::string_view relative,
                                       int flags, Route* route) {
  const int open_flags = O_RDONLY | O_CLOEXEC | flags;
  if (route) *route = Route::judged;
  // The full rule words the errors; the file is then opened beneath a fresh descriptor of the
  // root (a kept one may name a root folder removed and made anew), links inside followed.
  auto open_judged = [&]() -> Result<files::UniqueFd> {
    auto path = resolve_data_path(root, relative);
    if (!path) return std::move(path).take_error();
    BeneathText text;
    if (!beneath_text(relative, text)) return err(files::errno_text(errno));
    auto fresh = open_root(root);
    if (!fresh) return err(files::errno_text(errno));
    const char* spelled = relative.empty() ? "." : text.data();
    auto fd = beneath::open(fresh.get(), spelled, open_flags, 0, beneath::Links::inside);
    if (!fd && met_a_link(errno)) {
      auto resolved = resolved_beneath(root, *path);
      if (!resolved) return outside_error(relative);
      fd = beneath::open(fresh.get(), resolved->c_str(), open_flags, 0, beneath::Links::none);
    }
    if (!fd) return met_a_link(errno) ? outside_error(relative) : err(files::errno_text(errno));
    return fd;
  };
  // The root itself, the texts refused by their letters alone and the reserved names take the
  // full rule, which words their errors. Past that, as no link is followed below, the text names
  // the file as it lies: nothing else can spell a reserved file.
  if (root_fd < 0 || relative.empty() || leaves_root_lexically(relative) ||
      relative.find('\0') != std::string_view::npos ||
      is_reserved_name(first_named_component(relative)))
    return open_judged();
  BeneathText text;
  if (!beneath_text(relative, text)) return err(files::errno_text(errno));
  auto fd = beneath::open(root_fd, text.data(), open_flags, 0, beneath::Links::none);
  if (fd) {
    if (route) *route = Route::beneath;
    return fd;
  }
  if (needs_full_rule(errno)) return open_judged();
  return err(files::errno_text(errno));
}

std::optional<std::string> beneath_spelling(std::string_view relative) {
  BeneathText text;
  if (!beneath_text(relative, text)) return std::nullopt;
  return std::string(text.data(), relative.size());
}

bool stat_spelled_beneath(int root_fd, const std::string& spelled, struct stat& out) {
  return ::fstatat(root_fd, spelled.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vorda::paths
