#pragma once
// Comparing folders component by component, as the user wrote them and, because two texts can
// name one folder through a symbolic link, also with links followed.

#include <filesystem>

namespace vorda::data_dir {

// True when `a` and `b` name the same folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` lies below `folder` (`folder` is a leading run of its components and
// `path` has more). A sibling such as /data/doro2 beside /data/doro is not inside.
bool inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vorda::data_dir
