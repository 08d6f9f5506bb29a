#pragma once
// One key-value store file: a JSON object, replaced atomically (written to a fresh temporary
// name beside it, synced and renamed over the file) on every change.

#include <filesystem>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace vorda::shell::plugins {

// A store file name as a page may give it: a plain file name, never a path.
bool valid_store_name(std::string_view name);

// The file's object; an empty object when the file does not exist.
Result<json::Json> read_store(const std::filesystem::path& file);
Status write_store(const std::filesystem::path& file, const json::Json& object);

}  // namespace vorda::shell::plugins
