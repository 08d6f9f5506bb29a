/*
 * Sums the lengths of a folder's files in one recursive walk that gives up at the first error.
 */
#include "support/folder_size.h"

#include "support/files.h"
#include "support/staging.h"

namespace vorda::folder_size {

namespace fs = std::filesystem;

Result<std::uint64_t> dir_size(const fs::path& folder) {
  struct stat st;
  // A missing path counts as an empty folder, not as an error.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::uint64_t{0};
  std::uint64_t total = 0;
  auto walked = files::walk_tree(folder, files::OnError::fail,
                                 [&](const fs::path& entry, const struct stat& info) {
                                   // st_size is the logical length, so a sparse file of 1 GiB adds
                                   // 1 GiB.
                                   if (!S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode) &&
                                       !staging::is_staging_name(entry.filename().native()))
                                     total += static_cast<std::uint64_t>(info.st_size);
                                 });
  if (!walked) return std::move(walked).take_error();
  return total;
}

}  // namespace vorda::folder_size
