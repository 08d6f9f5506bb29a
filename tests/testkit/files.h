#pragma once
// Whole files written and read back by tests, as bytes.

#include <filesystem>
#include <optional>
#include <string>

namespace vorda::testkit {

// Replaces the file with `bytes`, creating its folders first.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The file's bytes, or nothing when it cannot be opened.
std::optional<std::string> maybe_read_file(const std::filesystem::path& path);
// The file's bytes, or "" when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

}  // namespace vorda::testkit
