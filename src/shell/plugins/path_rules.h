#pragma once
// Path texts as pages handle them, by the POSIX rules and without touching the file system; and
// the named folders of the application.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/folders.h"

namespace vorda::shell::plugins {

std::string path_basename(std::string_view path, std::string_view ext = {});
std::string path_dirname(std::string_view path);
std::string path_extname(std::string_view path);  // without the dot; empty for none
std::string path_normalize(std::string_view path);
std::string path_join(const std::vector<std::string>& parts);
// Against `cwd` when no part is absolute.
std::string path_resolve(const std::vector<std::string>& parts, const std::filesystem::path& cwd);

// "AppConfig", "AppData", "AppLocalData", "AppCache", "AppLog", "Resource", "Home", "Temp",
// "Config", "Data", "LocalData", "Cache", ...: the folder, or nullopt for an unknown name.
std::optional<std::filesystem::path> base_directory(std::string_view name, const Folders& folders,
                                                    const std::filesystem::path& resources);

}  // namespace vorda::shell::plugins
