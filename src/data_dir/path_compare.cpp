/*
 * Compares two folders twice: first as the texts stand, then with links followed, and either match
 * is enough. Both comparisons work on lists of components, so "/a/./b/" and "/a/b" are equal.
 */
#include "data_dir/path_compare.h"

#include <vector>

namespace vorda::data_dir {

namespace fs = std::filesystem;

namespace {

// The components after lexical normalisation, without the empty name of a trailing separator.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// Resolves the part of the path that exists and keeps the rest, so a folder not yet created can be
// compared. When resolving fails, the path stays as given.
fs::path followed(const fs::path& p) {
  std::error_code ec;
  auto resolved = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? p : resolved;
}

bool lexically_same(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool lexically_inside(const fs::path& folder, const fs::path& path) {
  auto f = components(folder);
  auto p = components(path);
  // Equal counts cannot be inside: a folder is not below itself.
  if (p.size() <= f.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i] != p[i]) return false;
  return true;
}

}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) {
  return lexically_same(a, b) || lexically_same(followed(a), followed(b));
}

bool inside_folder(const fs::path& folder, const fs::path& path) {
  return lexically_inside(folder, path) || lexically_inside(followed(folder), followed(path));
}

}  // namespace vorda::data_dir
