#include "shell/plugins/fs_scope.h"

#include <fmt/format.h>

#include "shell/plugins/path_rules.h"
#include "support/paths.h"

namespace vorda::shell::plugins {
namespace {

namespace fs = std::filesystem;

struct Variable {
  std::string_view name;
  fs::path BaseFolders::*folder;
};
constexpr Variable kVariables[] = {
    {"APPCONFIG", &BaseFolders::app_config},
    {"APPDATA", &BaseFolders::app_data},
    {"APPLOCALDATA", &BaseFolders::app_local_data},
    {"APPCACHE", &BaseFolders::app_cache},
    {"APPLOG", &BaseFolders::app_log},
    {"RESOURCE", &BaseFolders::resource},
};

// A folder with its links resolved; one that does not exist yet is kept as written.
fs::path resolved_folder(const fs::path& folder) {
  return paths::resolve_links(folder).value_or(folder.lexically_normal());
}

// '*' matches within one part of the path, '**' across parts, '?' one character but '/'.
bool glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.starts_with("**")) {
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (glob(pattern.substr(2), text.substr(skip))) return true;
    return false;
  }
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (glob(pattern.substr(1), text.substr(skip))) return true;
      if (skip < text.size() && text[skip] == '/') break;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() == '?' ? text.front() == '/' : pattern.front() != text.front()) return false;
  return glob(pattern.substr(1), text.substr(1));
}

// "a/b/" names the folder "a/b". Links resolved leave a separator after a last ".." or "." step
// ("$RESOURCE/x/.." resolves to "<resources>/"), and the patterns match text: without this, a
// pattern for what lies strictly below a folder would take the folder itself by its separator.
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

Error forbidden(const fs::path& path) {
  return err(fmt::format("forbidden path: {}", path.string()));
}

}  // namespace

BaseFolders BaseFolders::of(const Folders& folders, const fs::path& program_folder) {
  return {folders.config, folders.config, folders.local_data,
          folders.cache,  folders.log,    program_folder / "resources"};
}

FsScope::FsScope(const PathScope& scope, BaseFolders folders, const SetOnce<fs::path>* data_root)
    : folders_(std::move(folders)),
      read_only_(resolved_folder(folders_.resource)),
      data_root_(data_root) {
  for (const auto& text : scope.allow)
    if (auto p = compile(text)) allow_.push_back(std::move(*p));
  for (const auto& text : scope.deny)
    if (auto p = compile(text)) deny_.push_back(std::move(*p));
}

std::optional<fs::path> FsScope::folder(std::string_view variable) const {
  const bool dollar = variable.starts_with('$');
  if (dollar) variable.remove_prefix(1);
  for (const auto& v : kVariables)
    if (v.name == variable) return folders_.*v.folder;
  if (dollar) return std::nullopt;
  // Pages name the folder of a path as their script's BaseDirectory does ("AppConfig"), and mean
  // the folder that the path plugin resolves for that name.
  const Folders named{
      folders_.app_config, folders_.app_local_data, folders_.app_cache, {}, folders_.app_log};
  return base_directory(variable, named, folders_.resource);
}

// A pattern whose variable is unknown matches nothing: the scope never grows by a typing error.
std::optional<FsScope::Pattern> FsScope::compile(std::string_view text) const {
  if (!text.starts_with('$')) return Pattern{{}, std::string(text)};
  auto slash = text.find('/');
  auto base = folder(text.substr(0, slash));
  if (!base) return std::nullopt;
  return Pattern{resolved_folder(*base).string(),
                 slash == std::string_view::npos ? std::string() : std::string(text.substr(slash))};
}

bool FsScope::matches(const Pattern& pattern, std::string_view path) {
  if (!path.starts_with(pattern.base)) return false;
  return glob(pattern.tail, path.substr(pattern.base.size()));
}

// Every folder is asked every time: the data root in use is set after the scope is made, and any
// of them may be a link that the user changes.
bool FsScope::reaches_core_files(const fs::path& path, Access access) const {
  struct Guarded {
    const fs::path* folder;
    paths::CoreFolder kind;
  };
  const Guarded guarded[] = {
      {&folders_.app_local_data, paths::CoreFolder::data_root},
      {data_root_ ? data_root_->get() : nullptr, paths::CoreFolder::data_root},
      {&folders_.app_config, paths::CoreFolder::config},
  };
  for (const auto& [folder, kind] : guarded) {
    if (!folder || folder->empty()) continue;
    if (paths::names_reserved_file(*folder, path, kind)) return true;
    // A root removed or replaced takes the databases with it; the configuration folder holds
    // the page's own files beside the core's, which a recursive removal walks one by one.
    if (kind == paths::CoreFolder::data_root && access == Access::write &&
        paths::same_folder(*folder, path))
      return true;
  }
  return false;
}

bool FsScope::allows(const fs::path& resolved, Access access) const {
  const fs::path plain = without_trailing_separator(resolved);
  const std::string& text = plain.native();
  if (text.find('\0') != std::string::npos) return false;
  for (const auto& p : deny_)
    if (matches(p, text)) return false;
  if (reaches_core_files(resolved, access)) return false;
  if (access == Access::write &&
      paths::place_lexically(read_only_, plain) != paths::Placement::outside)
    return false;
  for (const auto& p : allow_)
    if (matches(p, text)) return true;
  return false;
}

std::optional<fs::path> FsScope::judged_inside(const fs::path& resolved) const {
  const fs::path plain = without_trailing_separator(resolved);
  for (const auto& p : allow_)
    if (!p.base.empty() && matches(p, plain.native())) return fs::path(p.base);
  return std::nullopt;
}

Result<fs::path> FsScope::resolve(const std::string& path,
                                  const std::optional<std::string>& base_dir, LastPart last,
                                  Access access) const {
  if (path.find('\0') != std::string::npos)
    return err("forbidden path: the path holds a NUL character");
  fs::path given = path;
  if (base_dir) {
    auto base = folder(*base_dir);
    if (!base) return err(fmt::format("unknown base directory {}", *base_dir));
    if (given.is_absolute())
      return err(fmt::format("the path must be relative to {}: {}", *base_dir, path));
    given = *base / given;
  } else if (!given.is_absolute()) {
    return err(fmt::format("the path must be absolute: {}", path));
  }
  auto name = given.filename();
  // A last part of "." or ".." names a folder through its parents: it is always followed.
  bool keep_last = last == LastPart::as_is && !name.empty() && name != "." && name != "..";
  auto resolved =
      keep_last ? paths::resolve_links(given.parent_path()) : paths::resolve_links(given);
  if (!resolved) return forbidden(given);
  fs::path full = without_trailing_separator(keep_last ? *resolved / name : *resolved);
  if (!allows(full, access)) return forbidden(given);
  return full;
}

Result<fs::path> resolve_readable(const FsScope& scope, const std::string& path) {
  return scope.resolve(path, std::nullopt, LastPart::follow, Access::read);
}

}  // namespace vorda::shell::plugins
