#include "support/folder_size.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace vorda::folder_size {

namespace fs = std::filesystem;

Result<std::uint64_t> dir_size(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::uint64_t{0};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(ec.message());
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    if (::lstat(entry.c_str(), &st) != 0)
      return err(std::error_code(errno, std::generic_category()).message());
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      auto sub = dir_size(entry);
      if (!sub) return sub;
      total += *sub;
    } else {
      total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  if (ec) return err(ec.message());
  return total;
}

}  // namespace vorda::folder_size
