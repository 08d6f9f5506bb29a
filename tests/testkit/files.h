#pragma once
// Whole files written and read back by tests, as bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorda::testkit {

// Replaces the file with `bytes`, creating its folders first.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A file of `size` bytes that takes no room on the disk (all zeros), its folders made first.
void write_sparse_file(const std::filesystem::path& path, std::uint64_t size);

// The file's bytes, or nothing when it cannot be opened.
std::optional<std::string> maybe_read_file(const std::filesystem::path& path);
// The file's bytes, or "" when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

}  // namespace vorda::testkit
