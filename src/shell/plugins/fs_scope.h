#pragma once
// What the file-system plugin may touch. The scope's patterns name the application's folders by
// variables ("$APPDATA/**"); each variable becomes its folder with links resolved, inserted as a
// literal, so characters of a folder's name that look like patterns (a HOME with '*' or '[')
// are only characters. A path is judged with its links resolved: a link inside an allowed folder
// that points elsewhere is judged where it points.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/folders.h"
#include "shell/scopes.h"
#include "support/result.h"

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
  FsScope(const PathScope& scope, BaseFolders folders);

  // The folder behind a variable ("$APPDATA", also without the dollar sign), or none.
  std::optional<std::filesystem::path> folder(std::string_view variable) const;

  // The page's path, joined to the folder of `base_dir` when one is named, with its links
  // resolved; refused with "forbidden path: {}" when the scope does not allow it for `access`.
  Result<std::filesystem::path> resolve(const std::string& path,
                                        const std::optional<std::string>& base_dir, LastPart last,
                                        Access access) const;

  // True when a path whose links are already resolved is allowed for `access`: it matches an
  // allow pattern and no deny pattern, and a write does not reach the read-only folder.
  bool allows(const std::filesystem::path& resolved, Access access) const;

 private:
  struct Pattern {
    std::string base;  // a folder, links resolved, matched literally; empty for none
    std::string tail;  // the rest: '*' never crosses '/', '**' does, '?' is one character
  };
  std::optional<Pattern> compile(std::string_view text) const;
  static bool matches(const Pattern& pattern, std::string_view path);

  BaseFolders folders_;
  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
  std::filesystem::path read_only_;
};

// For callers outside the plugin that take a path from a page (an image read from a path): the
// path, links resolved, when the file-system scope allows reading it; otherwise
// "forbidden path: {}".
Result<std::filesystem::path> resolve_readable(const FsScope& scope, const std::string& path);

}  // namespace vorda::shell::plugins
