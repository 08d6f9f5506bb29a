#pragma once
// What the file-system plugin may touch. The scope's patterns name the application's folders by
// variables ("$APPDATA/**"); each variable becomes its folder with links resolved, inserted as a
// literal, so characters of a folder's name that look like patterns (a HOME with '*' or '[')
// are only characters. A path is judged with its links resolved: a link inside an allowed folder
// that points elsewhere is judged where it points.
//
// Whatever the patterns allow, the core's own files stay out of reach, by the data-file commands'
// one rule (paths::names_reserved_file): the databases with their companions and the lock file at
// the top of the default data root ($APPLOCALDATA) and of the data root in use, and the files
// that steer the next start at the top of the configuration folder ($APPCONFIG), for every
// access, existence tests included; and either data root itself as the target of a write (a
// removal, a replacement, a folder made). A link is judged by what it names: a link to a database
// is refused like the database. A folder's listing still names them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/folders.h"
#include "shell/scopes.h"
#include "support/result.h"
#include "support/set_once.h"

namespace vorda::shell::plugins {

// The folders behind the scope's variables.
struct BaseFolders {
  std::filesystem::path app_config;      // $APPCONFIG
  std::filesystem::path app_data;        // $APPDATA (the same folder as $APPCONFIG)
  std::filesystem::path app_local_data;  // $APPLOCALDATA
  std::filesystem::path app_cache;       // $APPCACHE
  std::filesystem::path app_log;         // $APPLOG
  std::filesystem::path resource;        // $RESOURCE: read-only, the program runs code from it

  static BaseFolders of(const Folders& folders, const std::filesystem::path& program_folder);
};

enum class Access { read, write };

// How the last part of a path is taken: followed when it is a link (reading a file reaches what
// the link names), or as itself (removing or replacing a link touches the link).
enum class LastPart { follow, as_is };

class FsScope {
 public:
  // `data_root`: the data root in use, once it is set (null: only the default one is guarded).
  FsScope(const PathScope& scope, BaseFolders folders,
          const SetOnce<std::filesystem::path>* data_root = nullptr);

  // The folder behind a variable ("$APPDATA", also without the dollar sign) or behind a name of
  // the pages' BaseDirectory ("AppData", "Home"), or none.
  std::optional<std::filesystem::path> folder(std::string_view variable) const;

  // The page's path, joined to the folder of `base_dir` when one is named, with its links
  // resolved; refused with "forbidden path: {}" when the scope does not allow it for `access`.
  Result<std::filesystem::path> resolve(const std::string& path,
                                        const std::optional<std::string>& base_dir, LastPart last,
                                        Access access) const;

  // True when a path whose links are already resolved (but for a last part taken as itself) is
  // allowed for `access`: it matches an allow pattern and no deny pattern, a write does not reach
  // the read-only folder, and it names none of the core's own files (nor, for a write, a root).
  bool allows(const std::filesystem::path& resolved, Access access) const;

  // The folder of the allow pattern that lets a resolved path in: the folder it was judged
  // inside, beneath which its writers open it. None for a pattern without a folder.
  std::optional<std::filesystem::path> judged_inside(const std::filesystem::path& resolved) const;

 private:
  struct Pattern {
    std::string base;  // a folder, links resolved, matched literally; empty for none
    std::string tail;  // the rest: '*' never crosses '/', '**' does, '?' is one character
  };
  std::optional<Pattern> compile(std::string_view text) const;
  static bool matches(const Pattern& pattern, std::string_view path);
  bool reaches_core_files(const std::filesystem::path& path, Access access) const;

  BaseFolders folders_;
  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
  std::filesystem::path read_only_;
  const SetOnce<std::filesystem::path>* data_root_;
};

// For callers outside the plugin that take a path from a page (an image read from a path): the
// path, links resolved, when the file-system scope allows reading it; otherwise
// "forbidden path: {}".
Result<std::filesystem::path> resolve_readable(const FsScope& scope, const std::string& path);

}  // namespace vorda::shell::plugins
