#pragma once
// Files that the interface keeps under the data root, named by relative data paths: presence,
// writing, removal and the byte count of the whole root. Every path goes through
// paths::resolve_data_path, so nothing here touches a file outside the data root or one of the
// core's own database files, and nothing is written through a link in the last component; every
// write and removal then happens beneath a descriptor of the root (paths::place_data_file), so a
// link swapped in after that judgement cannot send it elsewhere.
// All functions block; commands call them off the main thread: from their tasks (the runtime's
// blocking pool), or from the side of small file work (file_exists).

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/result.h"

namespace vorda::downloads {

// A relative data path joined to the data root (the root's own error while it is unset, the
// path rule's error when it leaves the root or names a reserved file). A file that will be
// created or replaced asks for paths::Access::write.
Result<std::filesystem::path> data_file_path(shell::App& app, std::string_view relative_path,
                                             paths::Access access);

// Where a writer creates, replaces or removes `relative_path`: paths::place_data_file on the root
// in use (the root's own error while it is unset, as a refusal).
paths::DataPlace data_file_place(shell::App& app, std::string_view relative_path,
                                 paths::Access access, paths::Folders folders);

// The target of a write, its missing folders made. Errors: the path rule's texts, "Failed to
// create directory: {cause}", and "Failed to create file: {cause}" for the data root itself.
Result<paths::DataPlace> prepare_data_file(shell::App& app, std::string_view relative_path);

// Removes the file at a place; nothing there is no error, a folder there is ("{failed}: {cause}").
Status remove_placed_file(const paths::DataPlace& target, std::string_view failed);

// True for a regular, non-empty file (links followed); false while the data root is unset and
// for a refused path.
bool file_exists(shell::App& app, std::string_view relative_path);

// Replaces the file's content with `data`, creating missing parent folders. No temporary name;
// the file is opened without following a link, in case one appeared since the path was judged.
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
