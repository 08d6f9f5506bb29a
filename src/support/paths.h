#pragma once
// Rules that keep paths from the interface inside a folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorda::paths {

// True when a relative data path would leave its folder by its text alone: absolute, a drive
// letter, a network-share or root separator at the start, or a ".." component ("/" and "\"
// both separate).
bool leaves_root_lexically(std::string_view relative);

// True when `path`, with every symbolic link in its existing part followed, lies inside `folder`
// (also followed). A path that does not exist yet is judged by its nearest existing parent.
bool stays_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Joins a relative data path to the data root, or refuses it. Backslashes separate folders as
// slashes do; an empty path names the root itself. A path that reaches outside the root through
// a symbolic link is refused as well.
Result<std::filesystem::path> resolve_data_path(const std::filesystem::path& root,
                                                std::string_view relative);

}  // namespace vorda::paths
