#pragma once
// The copy of one regular file of a move, reached through the open folders on both sides.

#include <sys/types.h>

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

// Copies the regular file `source` to its end over `target` (created or truncated, never through
// a link at the target) with the source's permissions, taken from `source_mode` (its st_mode as
// the caller found it) or, when that is 0, from the opened file; gives the bytes copied.
Result<std::uint64_t> copy_regular_file(const FolderEntry& source, const FolderEntry& target,
                                        mode_t source_mode);

}  // namespace vorda::data_dir
