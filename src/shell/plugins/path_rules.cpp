/*
 * Computes on paths as plain text and maps folder names to folders. The basename and dirname rules
 * first drop trailing slashes, and extname builds on basename; join and resolve put their parts
 * together and leave the cleaning to path_normalize. Only the folder lookup depends on the
 * environment.
 */
#include "shell/plugins/path_rules.h"

#include <cstdlib>

#include "support/xdg.h"

namespace vorda::shell::plugins {
namespace {

// Stops at one character so that the root survives: "/a//" gives "/a" and "//" gives "/".
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

const std::filesystem::path kNoHome = "/tmp";

std::filesystem::path temp_folder() {
  const char* v = std::getenv("TMPDIR");
  // A relative or empty TMPDIR counts as unset.
  return v && *v == '/' ? v : "/tmp";
}

}  // namespace

std::string path_basename(std::string_view path, std::string_view ext) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // The ending is cut only from a longer name: "a.txt" without ".txt" is "a", but ".txt" itself
  // stays whole.
  if (!ext.empty() && base.size() > ext.size() &&
      std::string_view(base).substr(base.size() - ext.size()) == ext)
    base.resize(base.size() - ext.size());
  return base;
}

std::string path_dirname(std::string_view path) {
  path = without_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Doubled slashes leave one at the end of the cut: "/a//b" is first cut to "/a/", then to "/a".
  return std::string(without_trailing_slashes(path.substr(0, slash)));
}

std::string path_extname(std::string_view path) {
  std::string base = path_basename(path);
  auto dot = base.rfind('.');
  // A dot in front marks a hidden file, not an extension: ".bashrc" has none, while "a.tar.gz" has
  // "gz".
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot + 1);
}

std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  // lexically_normal keeps a slash at the end, as in "a/b/.." which becomes "a/"; pages get "a".
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? "." : normal;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // A part's own leading slash may double this one; path_normalize merges them, so "a" and "/b"
    // give "a/b".
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += part;
  }
  return path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, const std::filesystem::path& cwd) {
  std::filesystem::path resolved = cwd;
  for (const auto& part : parts)
    if (!part.empty()) resolved /= part;  // an absolute part starts over
  // From "/home/u", the parts "a", "/b" and "c" give "/b/c".
  return path_normalize(resolved.string());
}

std::optional<std::filesystem::path> base_directory(std::string_view name, const Folders& f,
                                                    const std::filesystem::path& resources) {
  struct Row {
    std::string_view name;
    std::filesystem::path folder;
  };
  // Built anew at each call, so a changed TMPDIR shows at the next lookup.
  const Row rows[] = {
      {"AppConfig", f.config},
      {"AppData", f.config},
      {"AppLocalData", f.local_data},
      {"AppCache", f.cache},
      {"AppLog", f.log},
      {"Resource", resources},
      {"Home", xdg::home_folder(kNoHome)},
      {"Temp", temp_folder()},
      {"Config", xdg::base(xdg::Base::Config, kNoHome)},
      {"Data", xdg::base(xdg::Base::Data, kNoHome)},
      {"LocalData", xdg::base(xdg::Base::Data, kNoHome)},
      {"Cache", xdg::base(xdg::Base::Cache, kNoHome)},
  };
  for (const auto& row : rows)
    if (row.name == name) return row.folder;
  return std::nullopt;
}

}  // namespace vorda::shell::plugins
