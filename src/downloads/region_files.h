#pragma once
// Region packages on disk: the type folders, their digest, deletion and tar unpacking.
// Every function blocks: call them from a task (command tasks run on the blocking pool).

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "support/archives.h"
#include "support/result.h"

namespace vorda::downloads {

// "map", "routing", "address" to their folder under the data root; compared exactly.
Result<std::string> region_type_folder(std::string_view data_type);

// The SHA-256 of the whole file as 64 lower-case hex digits. Only a regular file is read; a
// FIFO, device or folder is refused without blocking.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);
// The same for a file open for reading, read from its current offset to its end.
Result<std::string> sha256_fd_hex(int fd);

// Hashes the region's package file, which must stay inside its type folder with links followed.
Result<bool> verify_region_checksum(shell::App& app, std::string_view region_id,
                                    std::string_view data_type, std::string_view expected);

Status delete_region(shell::App& app, std::string_view region_id, std::string_view data_type);

// Unpacks a plain tar archive below `dest` under the policy of support/archives.h: entries it
// does not keep (and those that would name the core's own database files under `data_root`) are
// skipped with a warning and the rest unpacked; symbolic and hard links that stay inside are
// kept. `dest` (absolute, or relative to `data_root`) is made and opened beneath the data root,
// and everything is written beneath it. `caps` is lowered only by tests.
Status extract_tar_blocking(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            const std::filesystem::path& data_root,
                            archives::Caps caps = archives::kRegionCaps);

// Both paths are taken inside the data root (relative to it, or absolute and inside it).
Status extract_archive(shell::App& app, std::string_view archive_path, std::string_view dest_path);

}  // namespace vorda::downloads
