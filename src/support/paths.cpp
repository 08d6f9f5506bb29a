#include "support/paths.h"

#include <fmt/format.h>

namespace vorda::paths {

namespace fs = std::filesystem;

bool leaves_root_lexically(std::string_view relative) {
  if (relative.empty()) return false;
  char first = relative.front();
  if (first == '/' || first == '\\') return true;  // root, or a network share "\\host"
  if (relative.size() >= 2 && relative[1] == ':' && std::isalpha(static_cast<unsigned char>(first)))
    return true;  // a drive letter
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool stays_inside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) {
      // weakly_canonical keeps a trailing empty element for a folder given with a slash.
      if (b->empty()) continue;
      return false;
    }
  }
  return true;
}

Result<fs::path> resolve_data_path(const fs::path& root, std::string_view relative) {
  // A NUL would cut the name short at the system call and name another file.
  if (leaves_root_lexically(relative) || relative.find('\0') != std::string_view::npos)
    return err(fmt::format("Path is outside the data directory: {}", relative));
  std::string joined = root.string();
  if (!relative.empty()) {
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    for (char c : relative) joined.push_back(c == '\\' ? '/' : c);
  }
  fs::path resolved(joined);
  if (!stays_inside(root, resolved))
    return err(fmt::format("Path is outside the data directory: {}", relative));
  return resolved;
}

}  // namespace vorda::paths
