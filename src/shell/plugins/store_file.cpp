/*
 * Checks store names and moves a store's values between its file and memory. Reading accepts only
 * a JSON object, and errors from either direction name the file.
 */
#include "shell/plugins/store_file.h"

#include <fmt/format.h>

#include "support/ascii.h"
#include "support/files.h"

namespace vorda::shell::plugins {

bool valid_store_name(std::string_view name) {
  // Refusing a dot in front rules out "." and ".."; as no slash passes the loop either, the name
  // stays within its folder.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name)
    if (!(ascii::is_alnum(c) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

Result<json::Json> read_store(const std::filesystem::path& file) {
  auto text = files::read_file_if_present(file);
  if (!text) return err(fmt::format("failed to read store {}: {}", file.string(), text.error()));
  // The outer result tells of a failed read, the inner one of a file that is not there, which
  // counts as an empty store.
  if (!*text) return json::Json::object();
  auto parsed = json::parse(**text);
  if (!parsed)
    return err(fmt::format("failed to read store {}: {}", file.string(), parsed.error()));
  if (!parsed->is_object()) return err(fmt::format("store {} is not a JSON object", file.string()));
  return std::move(*parsed);
}

Status write_store(const std::filesystem::path& file, const json::Json& object) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // The new contents reach the disk before they replace the old ones.
  auto failure = files::replace_file(file, json::dump(object),
                                     {.durability = files::Durability::fsync, .mode = 0600});
  // A value here is the error, the reverse of a Status.
  if (failure)
    return err(fmt::format("failed to write store {}: {}", file.string(), failure->text));
  return {};
}

}  // namespace vorda::shell::plugins
