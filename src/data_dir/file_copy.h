#pragma once
// The copy of one regular file of a move, reached through the open folders on both sides.

#include <cstdint>
#include <filesystem>

#include "support/result.h"

namespace vorda::data_dir {

namespace fs = std::filesystem;

// A file named inside an open folder; the folder's path only spells error texts.
struct FolderEntry {
  int folder_fd;
  const fs::path& folder;
  const char* name;
  fs::path path() const { return folder / name; }
};

// Copies the regular file `source` over `target` (created or truncated, never through a link at
// the target) with the source's permissions; gives the bytes copied.
Result<std::uint64_t> copy_regular_file(const FolderEntry& source, const FolderEntry& target);

}  // namespace vorda::data_dir
