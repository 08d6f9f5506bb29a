#pragma once
// Region packages on disk: the type folders, their digest, deletion and tar unpacking.
// Every function blocks: call them from a task (command tasks run on the blocking pool).

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "support/result.h"

namespace vorda::downloads {

// "map", "routing", "address" to their folder under the data root; compared exactly.
Result<std::string> region_type_folder(std::string_view data_type);

// The SHA-256 of the whole file as 64 lower-case hex digits.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

Result<bool> verify_region_checksum(shell::App& app, std::string_view region_id,
                                    std::string_view data_type, std::string_view expected);

Status delete_region(shell::App& app, std::string_view region_id, std::string_view data_type);

// Unpacks a plain tar archive below `dest`; nothing is written outside it.
Status extract_tar_blocking(const std::filesystem::path& archive,
                            const std::filesystem::path& dest);

// Both paths are taken inside the data root (relative to it, or absolute and inside it).
Status extract_archive(shell::App& app, std::string_view archive_path, std::string_view dest_path);

}  // namespace vorda::downloads
