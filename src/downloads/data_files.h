#pragma once
// Files that the interface keeps under the data root, named by relative data paths: presence,
// writing, removal and the byte count of the whole root. Every path goes through
// paths::resolve_data_path, so nothing here touches a file outside the data root.
// All functions block; commands call them from their tasks (the runtime's blocking pool),
// except file_exists, which is cheap enough for the main thread.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "support/json.h"
#include "support/result.h"

namespace vorda::downloads {

// A relative data path joined to the data root (the root's own error while it is unset, the
// path rule's error when it leaves the root).
Result<std::filesystem::path> data_file_path(shell::App& app, std::string_view relative_path);

// Creates the folders above `path`; error "Failed to create directory: {cause}".
Status create_parent_folders(const std::filesystem::path& path);

// The target of a write: data_file_path, then its parent folders created.
Result<std::filesystem::path> prepare_data_file(shell::App& app, std::string_view relative_path);

// True for a regular, non-empty file (links followed); false while the data root is unset and
// for a refused path.
bool file_exists(shell::App& app, std::string_view relative_path);

// Replaces the file's content with `data`, creating missing parent folders. No temporary name.
Status write_data_file(shell::App& app, std::string_view relative_path,
                       const std::vector<std::uint8_t>& data);

// Removes a file; nothing at the path is not an error, a folder at the path is.
Status delete_data_file(shell::App& app, std::string_view relative_path);

struct DiskUsage {
  std::uint64_t total_bytes = 0;  // the volume is not measured
  std::uint64_t used_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::uint64_t vorda_data_bytes = 0;  // 0 when the walk fails
};

json::OrderedJson to_json(const DiskUsage& usage);

Result<DiskUsage> get_disk_usage(shell::App& app);

}  // namespace vorda::downloads
